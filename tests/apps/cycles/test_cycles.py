"""Project data with cycles, end to end: the package's window holds a label,
a container showing the template "Card", a stack view "Outer" and a label
below. "Card" holds a container of the template "Badge", which holds a
container of "Card" again; "Outer" holds the stack view "Inner", which the
data also lists as holding "Outer". The player refuses each cycle where it
closes, says so on stderr, and shows everything else."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "first-light"))
from png_pixels import read_png  # noqa: E402

PLAYER = os.environ["PAVO_PLAYER"]
PACKAGE = os.environ["CYCLES_PACKAGE"]
OUT = os.environ["CYCLES_OUT"]
HERE = os.path.dirname(os.path.abspath(__file__))
SCALE = 2
GREEN, RED, ORANGE, BLUE = (0x40, 0xC0, 0x40), (0xE0, 0x40, 0x40), (0xF0, 0xB0, 0x30), (0x20, 0x50, 0xD0)


class CyclesRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(OUT, "cycles")
        shutil.rmtree(cls.folder, ignore_errors=True)
        os.makedirs(cls.folder)
        cmd = [PLAYER, "run", PACKAGE, "--headless", "--events", os.path.join(HERE, "events.txt"),
               "--data-dir", os.path.join(cls.folder, "data")]
        cls.done = subprocess.run(cmd, capture_output=True, text=True, timeout=240, cwd=cls.folder)

    def pixel(self, x, y):
        if not hasattr(self, "_rows"):
            width, height, self._rows = read_png(os.path.join(self.folder, "cycles.png"))
            self.assertEqual((width, height), (750, 1334))
        return self._rows[y * SCALE][x * SCALE][:3]

    def test_the_run_ends_cleanly(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-3000:])
        self.assertNotIn("AddressSanitizer", self.done.stderr)
        self.assertNotIn("LeakSanitizer", self.done.stderr)

    def test_each_cycle_is_refused_with_a_log_line(self):
        # The project log's title, then its message: the template cycle
        # closes at "Card", the stack cycle at "Outer".
        lines = self.done.stderr.splitlines()
        for name, message in [
                ("Card", "object 200 contains itself (Card > Nested > Badge > Back > Card); "
                         "the inner one is left out"),
                ("Outer", "object 150 contains itself (Outer > Inner > Outer); the inner one is left out")]:
            self.assertIn(message, lines, self.done.stderr[-3000:])
            self.assertEqual(lines[lines.index(message) - 1], 'Unable to create "%s"' % name)

    def test_the_rest_of_the_window_shows(self):
        self.assertEqual(self.pixel(30, 85), GREEN)      # the title label
        self.assertEqual(self.pixel(30, 425), GREEN)     # the label below
        self.assertEqual(self.pixel(40, 200), RED)       # the card's face
        self.assertEqual(self.pixel(160, 160), ORANGE)   # the badge inside the card
        self.assertEqual(self.pixel(160, 215), RED)      # where the badge's card was refused
        self.assertEqual(self.pixel(30, 290), BLUE)      # the inner stack's view


if __name__ == "__main__":
    unittest.main()
