"""Views, charts and a label subclass driven by a window's script in the built
player, headless. The container "Holder" (100 points tall) hosts the card
"Card" (400 points: red on top, blue below) and shows it through its own
frame only; the card passes two events to it. "Picture" and "Filtered" (the
latter through an inverting filter) show a tall green bar fitted; a timer a
second later fills both frames with it. The chart's labels are red until the
timer gives it a shadow and takes its label attributes away. The label's
script subclass hears "Load" once, for the designed label."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "first-light"))
from png_pixels import read_png  # noqa: E402

PLAYER = os.environ["PAVO_PLAYER"]
PACKAGE = os.environ["MEMBERS_PACKAGE"]
OUT = os.environ["MEMBERS_OUT"]
HERE = os.path.dirname(os.path.abspath(__file__))
SCALE = 2
WHITE, RED, BLUE = (0xFF, 0xFF, 0xFF), (0xE0, 0x40, 0x40), (0x20, 0x50, 0xD0)
GREEN, INVERTED = (0x20, 0xB0, 0x40), (0xDF, 0x4F, 0xBF)
CHART = (20, 300, 340, 540)  # the chart's frame in points: left, top, right, bottom


def close(a, b, tolerance=6):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


class MembersRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(OUT, "members")
        shutil.rmtree(cls.folder, ignore_errors=True)
        os.makedirs(cls.folder)
        cmd = [PLAYER, "run", PACKAGE, "--headless", "--events", os.path.join(HERE, "events.txt"),
               "--data-dir", os.path.join(cls.folder, "data")]
        cls.done = subprocess.run(cmd, capture_output=True, text=True, timeout=240, cwd=cls.folder)
        cls.lines = cls.done.stdout.splitlines()
        cls.shots = {}

    def pixel(self, name, x, y):
        if name not in self.shots:
            width, height, rows = read_png(os.path.join(self.folder, name))
            self.assertEqual((width, height), (750, 1334))
            self.shots[name] = rows
        return self.shots[name][y * SCALE][x * SCALE][:3]

    def chart_pixels(self, name, keep):
        self.pixel(name, 0, 0)
        rows = self.shots[name]
        left, top, right, bottom = CHART
        return sum(1 for y in range(top * SCALE, bottom * SCALE) for x in range(left * SCALE, right * SCALE)
                   if keep(rows[y][x][:3]))

    def test_the_run_ends_cleanly(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-3000:])
        for bad in ("Runtime Error", "AddressSanitizer", "LeakSanitizer", "Unable to retrieve class"):
            self.assertNotIn(bad, self.done.stderr)

    def test_the_container_shows_its_card_inside_its_frame_only(self):
        for shot in ("before.png", "after.png"):
            self.assertEqual(self.pixel(shot, 70, 100), RED)
            self.assertEqual(self.pixel(shot, 70, 160), BLUE)
            # The card goes on to 480 points; below the container's frame it does not show.
            self.assertEqual(self.pixel(shot, 70, 200), WHITE)
            self.assertEqual(self.pixel(shot, 70, 260), WHITE)

    def test_the_card_passes_its_events_with_their_values(self):
        for want in ("holder: picked 7 seven", "holder: named solo", "holder: update asked"):
            self.assertIn(want, self.lines, self.done.stdout + self.done.stderr[-2000:])

    def test_a_new_content_mode_redraws_plain_and_filtered_pictures(self):
        # Fitted, the 10 x 30 bar takes the middle 20 points of the 80 x 60 frame.
        self.assertEqual(self.pixel("before.png", 200, 110), GREEN)
        self.assertEqual(self.pixel("before.png", 170, 110), WHITE)
        self.assertTrue(close(self.pixel("before.png", 300, 110), INVERTED), self.pixel("before.png", 300, 110))
        self.assertEqual(self.pixel("before.png", 270, 110), WHITE)
        # Filling the frame, it reaches the sides.
        self.assertIn("picture: contentMode 0", self.lines)
        self.assertEqual(self.pixel("after.png", 170, 110), GREEN)
        self.assertTrue(close(self.pixel("after.png", 270, 110), INVERTED), self.pixel("after.png", 270, 110))

    def test_the_chart_gets_a_shadow_and_loses_its_label_attributes(self):
        def red(p):
            return p[0] > 200 and p[1] < 90 and p[2] < 90

        def shade(p):  # grey: the shadow on white
            return max(p) - min(p) < 12 and 60 < p[0] < 235
        self.assertIn("chart: label attributes none", self.lines)
        self.assertGreater(self.chart_pixels("before.png", red), 20)
        self.assertEqual(self.chart_pixels("after.png", red), 0)
        self.assertGreater(self.chart_pixels("after.png", shade), self.chart_pixels("before.png", shade) + 200)

    def test_the_label_subclass_hears_load_once_for_the_designed_label(self):
        self.assertEqual([line for line in self.lines if line.startswith("title: load")], ["title: load 1"])
        self.assertIn("title: text Loaded", self.lines)


if __name__ == "__main__":
    unittest.main()
