"""The sample's controls window end to end: the built pavo-player runs the
sample headless, opens the controls tab, flips the switch, steps the
stepper, chooses a segment, types into the search bar and picks a row of
the picker; the log lines each control's script writes and the switch and
the segments before and after are checked from outside."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from png_pixels import read_png  # noqa: E402
from player_run import run_sample  # noqa: E402

SCALE = 2


class ControlsRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder, cls.done = run_sample("controls", "controls-events.txt")

    def pixel(self, name, x, y):
        rows = read_png(os.path.join(self.folder, name))[2]
        return rows[y * SCALE][x * SCALE][:3]

    def test_closes_cleanly(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        self.assertNotIn("LeakSanitizer", self.done.stderr)
        self.assertNotIn("Runtime Error", self.done.stderr)

    def test_each_control_tells_its_script(self):
        lines = self.done.stdout.splitlines()
        for line in ["controls: switch false", "controls: stepper 1", "controls: segment Two",
                     "controls: search kiwi", "controls: search button 0"]:
            self.assertIn(line, lines, self.done.stdout)
        # A tap a row under the band picks the next fruit; the label shows the last event.
        picked = [l for l in lines if l.startswith("controls: picker 0,")]
        self.assertEqual(len(picked), 1, self.done.stdout)
        self.assertIn("ControlsLabel: " + picked[0], lines)

    def test_the_switch_shows_on_then_off(self):
        # The track's left part: the green on tint before the tap, the white thumb after it.
        r, g, b = self.pixel("controls.png", 30, 55)
        self.assertTrue(g > r + 60 and g > b + 60, (r, g, b))
        r, g, b = self.pixel("after.png", 30, 55)
        self.assertTrue(min(r, g, b) > 220, (r, g, b))
        # The window is white where no control lies.
        self.assertEqual(self.pixel("controls.png", 365, 600), (255, 255, 255))

    def test_the_segments_show_the_choice(self):
        # The stored items are three segments across 200 points: the first
        # selected (filled with the tint) at first, the second after its tap.
        def tinted(name, x):
            r, g, b = self.pixel(name, x, 98)
            return b > r + 60 and b > g + 30
        def white(name, x):
            return min(self.pixel(name, x, 98)) > 220
        self.assertTrue(tinted("controls.png", 26) and white("controls.png", 92) and white("controls.png", 160))
        self.assertTrue(white("after.png", 26) and tinted("after.png", 92) and white("after.png", 160))


if __name__ == "__main__":
    unittest.main()
