"""The modal transition styles 0 to 5 end to end: the built pavo-player runs
a small project whose buttons open a blue window (2E86DE) over a white one
(its red E04040 bar at x 20..320, y 120..160) with each style, and closes it
again; the pictures a third of the way in, after the end, a third of the
way out and after the close are checked from outside.

Each transition takes 0.3 s, eased in and out; 0.1 s in, the presented
window is P_IN there, and 0.1 s into the close it is still 1 - P_IN there,
so the way out is told from the way in by where the edges stand."""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "first-light"))
from png_pixels import read_png  # noqa: E402

PLAYER = os.environ["PAVO_PLAYER"]
PACKAGE = os.environ["TRANSITIONS_PACKAGE"]
OUT = os.environ["TRANSITIONS_OUT"]

SCALE = 2
W, H = 375, 667
WHITE, RED, BLUE, BLACK = (255, 255, 255), (0xE0, 0x40, 0x40), (0x2E, 0x86, 0xDE), (0, 0, 0)


def ease_in_out(t):
    """The ease-in-ease-out curve (control points 0.42, 0 and 0.58, 1) at t."""
    lo, hi = 0.0, 1.0
    for _ in range(60):
        s = (lo + hi) / 2
        x = 3 * (1 - s) ** 2 * s * 0.42 + 3 * (1 - s) * s ** 2 * 0.58 + s ** 3
        lo, hi = (s, hi) if x < t else (lo, s)
    return 3 * (1 - s) * s ** 2 + s ** 3


P_IN = ease_in_out(0.1 / 0.3)
P_OUT = 1 - P_IN


def blend(colour, alpha, under=WHITE):
    return tuple(round(c * alpha + u * (1 - alpha)) for c, u in zip(colour, under))


PALE = "pale"  # the curled page's back: a light grey, neither white nor blue


def cover(p):
    """Cover vertical: the presented window's top edge stands at (1 - p) H."""
    edge = (1 - p) * H
    return [(340, edge - 6, WHITE), (340, edge + 6, BLUE), (187, 140, RED if edge > 146 else BLUE)]


def flip(p, front):
    """Flip horizontal: one window at a time, squeezed about the middle over black."""
    half = W * abs(1 - 2 * p) / 2
    return [(W / 2 - half - 15, 300, BLACK), (W / 2 + half + 15, 300, BLACK),
            (W / 2 - half + 15, 300, BLUE if front else WHITE), (W / 2 + half - 15, 300, BLUE if front else WHITE)]


def curl(p):
    """Partial curl: the white page is cut at the fold, its back above the fold
    as tall as half of what lies uncovered, the blue window below."""
    fold = (1 - p) * H
    flap = min(fold, (H - fold) / 2)
    checks = [(340, fold - flap / 2, PALE), (340, fold + 40, BLUE)]
    if fold - flap > 60:
        checks.append((340, fold - flap - 20, WHITE))
    return checks


# style: (a third of the way in, a third of the way out)
STYLES = {
    0: (cover(P_IN), cover(P_OUT)),
    # Without animation in; out the platform's default (cover vertical).
    1: ([(187, 20, BLUE), (187, 300, BLUE), (340, 600, BLUE)], cover(P_OUT)),
    2: (cover(P_IN), cover(P_OUT)),
    3: (flip(P_IN, front=False), flip(P_OUT, front=True)),
    4: ([(187, 300, blend(BLUE, P_IN)), (100, 600, blend(BLUE, P_IN))],
        [(187, 300, blend(BLUE, P_OUT)), (100, 600, blend(BLUE, P_OUT))]),
    5: (curl(P_IN), curl(P_OUT)),
}
SHOWN = [(30, 300, BLUE), (187, 20, BLUE), (340, 600, BLUE), (187, 140, BLUE)]
CLOSED = [(340, 300, WHITE), (187, 140, RED), (30, 600, WHITE)]


def matches(got, want, tolerance=6):
    if want == PALE:
        return max(got) - min(got) <= 8 and 140 <= min(got) <= 250
    return all(abs(a - b) <= tolerance for a, b in zip(got, want))


class TransitionsRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(OUT, "transitions")
        shutil.rmtree(cls.folder, ignore_errors=True)
        os.makedirs(cls.folder)
        cls.done = subprocess.run([PLAYER, "run", PACKAGE, "--headless", "--events",
                                   os.path.join(HERE, "events.txt"), "--data-dir",
                                   os.path.join(cls.folder, "data")],
                                  capture_output=True, text=True, timeout=300, cwd=cls.folder)

    def check(self, name, points):
        width, height, rows = read_png(os.path.join(self.folder, name))
        self.assertEqual((width, height), (W * SCALE, H * SCALE))
        for x, y, want in points:
            got = rows[int(y * SCALE)][int(x * SCALE)][:3]
            self.assertTrue(matches(got, want), f"{name} at ({x:.0f}, {y:.0f}): {got}, not {want}")

    def test_closes_cleanly(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        self.assertNotIn("LeakSanitizer", self.done.stderr)
        self.assertNotIn("Runtime Error", self.done.stderr)

    def test_each_style_animates_in_and_back_out(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        for style, (way_in, way_out) in STYLES.items():
            with self.subTest(style=style):
                self.check(f"s{style}-in.png", way_in)
                self.check(f"s{style}-shown.png", SHOWN)
                self.check(f"s{style}-out.png", way_out)
                self.check(f"s{style}-closed.png", CLOSED)


if __name__ == "__main__":
    unittest.main()
