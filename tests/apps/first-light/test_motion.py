"""Animations part-way, end to end: the built pavo-player runs a small
project whose script grows a bar by block animation and opens and closes a
window with the cube transition (style 14), and the sample's chart, whose
bars grow from the axis; the pictures half-way and after the end are checked
from outside.

The motion window is white; its red (E04040) bar stands at x 20..120,
y 120..160 and grows to 300 points wide in one second (linear). The cube
window is blue (2E86DE); half-way through its 0.3 s transition it covers the
right half of the screen while the motion window, squeezed into the left
half, still shows its bar there."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from png_pixels import read_png  # noqa: E402
from player_run import run_sample  # noqa: E402

SCALE = 2
RED = (0xE0, 0x40, 0x40)
BLUE = (0x2E, 0x86, 0xDE)
CHART_BLUE = (0x2E, 0x86, 0xDE)
WHITE = (255, 255, 255)
BAR_Y = 140


def near(got, want, tolerance=10):
    return all(abs(a - b) <= tolerance for a, b in zip(got, want))


class Pictures:
    def rows(self, name):
        width, height, rows = read_png(os.path.join(self.folder, name))
        self.assertEqual((width, height), (750, 1334))
        return rows

    def pixel(self, rows, x, y):
        return rows[int(y * SCALE)][int(x * SCALE)][:3]

    def span(self, rows, y, colour):
        """The first and last point of the row in that colour (None: none)."""
        xs = [x for x in range(375) if near(self.pixel(rows, x, y), colour)]
        return (xs[0], xs[-1] + 1) if xs else None


class MotionRun(Pictures, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder, cls.done = run_sample("motion", "motion-events.txt",
                                          package=os.environ["MOTION_PACKAGE"])
        cls.lines = cls.done.stdout.splitlines()

    def test_closes_cleanly(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        self.assertNotIn("LeakSanitizer", self.done.stderr)
        self.assertNotIn("Runtime Error", self.done.stderr)

    def test_the_bar_grows_through_the_frames_in_between(self):
        self.assertEqual(self.span(self.rows("start.png"), BAR_Y, RED), (20, 120))
        # Half a second into a one-second linear growth: about 200 wide,
        # drawn whole (its own drawing stretched, not cut).
        left, right = self.span(self.rows("grow-mid.png"), BAR_Y, RED)
        self.assertEqual(left, 20)
        self.assertTrue(200 <= right <= 240, right)
        self.assertEqual(self.span(self.rows("grow-end.png"), BAR_Y, RED), (20, 320))
        self.assertIn("motion: grown", self.lines)

    def test_the_cube_turns_in_and_back(self):
        for name in ("cube-mid.png", "cube-back.png"):
            rows = self.rows(name)
            # The new face covers the right half ...
            self.assertTrue(near(self.pixel(rows, 280, 300), BLUE), (name, self.pixel(rows, 280, 300)))
            self.assertTrue(near(self.pixel(rows, 200, 300), BLUE), (name, self.pixel(rows, 200, 300)))
            # ... and the old one, squeezed into the left half, shows its
            # bar (20..320) at half its width.
            left, right = self.span(rows, BAR_Y, RED)
            self.assertTrue(abs(left - 10) <= 3 and abs(right - 160) <= 6, (name, left, right))
            self.assertTrue(near(self.pixel(rows, 90, 300), WHITE), (name, self.pixel(rows, 90, 300)))
        end = self.rows("cube-end.png")
        for x in (30, 180, 340):
            self.assertTrue(near(self.pixel(end, x, 300), BLUE), (x, self.pixel(end, x, 300)))
        closed = self.rows("closed.png")
        self.assertEqual(self.span(closed, BAR_Y, RED), (20, 320))
        self.assertTrue(near(self.pixel(closed, 280, 300), WHITE), self.pixel(closed, 280, 300))


# The sample's bar chart (see test_chart.py): April's bar is centred at
# x 229 on the zero line y 364 and reaches up to y 163 when grown.
APRIL_X, ZERO_LINE, APRIL_TOP = 229, 364, 163


class ChartGrowthRun(Pictures, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder, cls.done = run_sample("chart-growth", "chart-growth-events.txt")

    def top(self, name):
        """The highest point of April's bar above the zero line."""
        rows = self.rows(name)
        ys = [y for y in range(90, ZERO_LINE) if near(self.pixel(rows, APRIL_X, y), CHART_BLUE, 12)]
        return ys[0] if ys else None

    def test_the_bars_grow_from_the_axis(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        growing, grown = self.top("bars-growing.png"), self.top("bars-grown.png")
        self.assertIsNotNone(growing, "April's bar has not begun")
        self.assertTrue(APRIL_TOP + 20 < growing < ZERO_LINE - 20, growing)
        self.assertTrue(abs(grown - APRIL_TOP) <= 2, grown)
        # Growing, it stands on the axis.
        rows = self.rows("bars-growing.png")
        self.assertTrue(near(self.pixel(rows, APRIL_X, ZERO_LINE - 4), CHART_BLUE, 12))


if __name__ == "__main__":
    unittest.main()
