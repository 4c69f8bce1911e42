"""The sample's containers end to end: the built pavo-player runs the sample
headless on a script that pushes the second window onto the navigation
container, pops it with the bar's back button and switches tabs; the frames
at each step, the one half-way through the push and the order of the
windows' events are checked from outside."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from png_pixels import read_png  # noqa: E402
from player_run import OUT, run_sample  # noqa: E402

EVENTS = os.environ["CONTAINERS_EVENTS"]

SCALE = 2
# The first window's gradient runs from 1E64C8 at the top to 8C3CB4 at the
# bottom of its 667 points; the second window is FFE08A, the About window BDE6C8.
TOP, BOTTOM = (0x1E, 0x64, 0xC8), (0x8C, 0x3C, 0xB4)
SECOND, ABOUT = (0xFF, 0xE0, 0x8A), (0xBD, 0xE6, 0xC8)
# A point inside the content, below the bar and above the tab bar, away from the controls.
Y = 450


def gradient_at(y):
    return tuple(round(a + (b - a) * y / 667) for a, b in zip(TOP, BOTTOM))


def close(a, b, tolerance=8):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


class ContainersRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        frames = os.path.join(OUT, "containers", "frames")
        cls.folder, cls.done = run_sample("containers", EVENTS, ["--frames", frames])

    def pixel(self, name, x, y):
        rows = read_png(os.path.join(self.folder, name))[2]
        return rows[y * SCALE][x * SCALE][:3]

    def test_closes_cleanly(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        self.assertNotIn("LeakSanitizer", self.done.stderr)
        self.assertNotIn("Runtime Error", self.done.stderr)

    def test_pushing_popping_and_switching_tabs_show_each_window(self):
        self.assertTrue(close(self.pixel("pushed.png", 20, Y), SECOND), self.pixel("pushed.png", 20, Y))
        self.assertTrue(close(self.pixel("popped.png", 20, Y), gradient_at(Y)), self.pixel("popped.png", 20, Y))
        self.assertTrue(close(self.pixel("about.png", 20, Y), ABOUT), self.pixel("about.png", 20, Y))
        lines = self.done.stdout.splitlines()
        self.assertIn("DetailLabel: Pushed in", lines)
        self.assertIn("AboutLabel: The other tab", lines)

    def test_half_way_through_the_push_both_windows_show(self):
        left, right = self.pixel("middle.png", 20, Y), self.pixel("middle.png", 355, Y)
        self.assertTrue(close(left, gradient_at(Y)), left)
        self.assertTrue(close(right, SECOND), right)
        # The frames written on the way hold such a picture too.
        frames = sorted(os.listdir(os.path.join(self.folder, "frames")))
        both = 0
        for f in frames:
            rows = read_png(os.path.join(self.folder, "frames", f))[2]
            if close(rows[Y * SCALE][20 * SCALE][:3], gradient_at(Y)) and close(rows[Y * SCALE][355 * SCALE][:3], SECOND):
                both += 1
        self.assertGreater(both, 0)

    def test_the_windows_events_come_in_the_containers_order(self):
        wanted = [
            "tabs: Load", "nav: Load", "event: Load", "event: WillShow", "event: DidShow",
            # the push: the second window appears as the first one goes
            "detail: Load", "detail: WillShow", "event: WillHide", "detail: DidShow", "event: DidHide",
            # the back button
            "event: WillShow", "detail: WillHide", "event: DidShow", "detail: DidHide",
            # the other tab
            "about: Load", "about: WillShow", "event: WillHide", "about: DidShow", "event: DidHide",
        ]
        seen = [line for line in self.done.stdout.splitlines() if line.split(":")[0] in
                ("tabs", "nav", "event", "detail", "about") and not line.endswith(("FinishLaunching", "WillTerminate"))]
        self.assertEqual(seen[:len(wanted)], wanted)


if __name__ == "__main__":
    unittest.main()
