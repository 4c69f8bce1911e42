"""The sample's chart window end to end: the built pavo-player runs the
sample headless, opens the Gallery tab and its Chart window, whose bar chart
is fed by the grid data set ChartSales; one button binds the chart to
ChartReturns, the other turns the bars into a line. The log lines the
buttons' script writes and the pictures before and after each tap are
checked from outside."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from png_pixels import read_png  # noqa: E402
from player_run import run_sample  # noqa: E402

SCALE = 2
# The chart's first colour (its colour set ChartColours) and the window's white.
BLUE = (0x2E, 0x86, 0xDE)
WHITE = (255, 255, 255)


def near(got, want, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(got, want))


class ChartRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder, cls.done = run_sample("chart", "chart-events.txt")

    def pixel(self, name, x, y):
        rows = read_png(os.path.join(self.folder, name))[2]
        return rows[int(y * SCALE)][int(x * SCALE)][:3]

    def test_closes_cleanly(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        self.assertNotIn("LeakSanitizer", self.done.stderr)
        self.assertNotIn("Runtime Error", self.done.stderr)

    def test_the_buttons_tell_the_script(self):
        lines = self.done.stdout.splitlines()
        self.assertIn("chart: data returns", lines, self.done.stdout)
        self.assertIn("chart: kind line", lines, self.done.stdout)
        self.assertIn("ChartLabel: chart: kind line", lines, self.done.stdout)

    def test_the_bars_follow_the_data_set(self):
        # Record 3 (April): 41 of the sales, a tall bar; 14 of the returns.
        self.assertTrue(near(self.pixel("chart-sales.png", *APRIL_HIGH), BLUE),
                        self.pixel("chart-sales.png", *APRIL_HIGH))
        self.assertTrue(near(self.pixel("chart-returns.png", *APRIL_HIGH), WHITE),
                        self.pixel("chart-returns.png", *APRIL_HIGH))
        self.assertTrue(near(self.pixel("chart-returns.png", *APRIL_LOW), BLUE),
                        self.pixel("chart-returns.png", *APRIL_LOW))
        # Record 0 (January): 12 of the sales, 40 of the returns.
        self.assertTrue(near(self.pixel("chart-sales.png", *JANUARY_HIGH), WHITE),
                        self.pixel("chart-sales.png", *JANUARY_HIGH))
        self.assertTrue(near(self.pixel("chart-returns.png", *JANUARY_HIGH), BLUE),
                        self.pixel("chart-returns.png", *JANUARY_HIGH))

    def test_the_line_replaces_the_bars(self):
        # Where the returns' April bar stood the line chart leaves white, and
        # the line itself crosses the column of a record somewhere.
        self.assertTrue(near(self.pixel("chart-line.png", *APRIL_LOW), WHITE),
                        self.pixel("chart-line.png", *APRIL_LOW))
        x = LINE_COLUMN
        rows = read_png(os.path.join(self.folder, "chart-line.png"))[2]
        column = [rows[y][x * SCALE][:3] for y in range(CHART_TOP * SCALE, CHART_BOTTOM * SCALE)]
        self.assertTrue(any(near(p, BLUE, 40) for p in column), "no line in column %d" % x)

    def test_the_line_ends_inside_the_chart(self):
        # June's point and its label end inside the chart's right edge, as
        # January's begin inside its left one: nothing is cut off there.
        rows = read_png(os.path.join(self.folder, "chart-line.png"))[2]
        right = CHART_RIGHT * SCALE

        def rightmost(top, bottom, wanted):
            xs = [x for y in range(top * SCALE, bottom * SCALE) for x in range(right - 80, right)
                  if wanted(rows[y][x][:3])]
            return max(xs) if xs else None

        line = rightmost(CHART_TOP, ZERO_LINE - 4, lambda p: near(p, BLUE, 40))
        label = rightmost(ZERO_LINE + 4, CHART_BOTTOM, lambda p: max(p) < 120)
        self.assertIsNotNone(line, "no line near the right edge")
        self.assertIsNotNone(label, "no June label")
        self.assertLess(line, right - 2 * SCALE)
        self.assertLess(label, right - 1)


# Points (x, y) of the screen, read off the screenshots: the bars of January
# and April are centred at x 66 and 229; the zero line lies at y 364, the
# sales' April bar reaches up to y 163 and the returns' to y 285, their
# January bars to y 306 and 131; y 200 and 340 miss the grid lines. The line
# runs from February (x 111) to March (x 172) across x 145; the chart's right
# edge is x 365.
APRIL_HIGH = (229, 200)
APRIL_LOW = (229, 340)
JANUARY_HIGH = (66, 200)
LINE_COLUMN = 145
CHART_TOP, CHART_BOTTOM, CHART_RIGHT = 90, 390, 365
ZERO_LINE = 364

if __name__ == "__main__":
    unittest.main()
