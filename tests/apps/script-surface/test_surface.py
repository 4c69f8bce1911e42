"""The script-surface package run headless in the built player: the window's
script calls the chart's throttled reload twice, sets chart design keys and
the layout and helper keys of the chart and of a plain view, reads a member
of its own window, makes a row action through its initialiser and a table
with its documented defaults, and logs what it reads back; the log and the exit are checked from outside."""

import os
import shutil
import subprocess
import unittest

PLAYER = os.environ["PAVO_PLAYER"]
PACKAGE = os.environ["SURFACE_PACKAGE"]
EVENTS = os.environ["SURFACE_EVENTS"]
OUT = os.environ["SURFACE_OUT"]


class SurfaceRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(OUT, ignore_errors=True)
        os.makedirs(OUT)
        cmd = [PLAYER, "run", PACKAGE, "--headless", "--events", EVENTS,
               "--data-dir", os.path.join(OUT, "data")]
        cls.done = subprocess.run(cmd, capture_output=True, text=True, timeout=240, cwd=OUT)

    def test_runs_and_closes_cleanly(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        self.assertNotIn("Runtime Error", self.done.stderr)
        self.assertNotIn("An error occurred", self.done.stderr)
        self.assertNotIn("LeakSanitizer", self.done.stderr)

    def test_the_script_reaches_the_chart_and_the_view(self):
        lines = self.done.stdout.splitlines()
        for want in ("chart: reloaded", "chart: itemWidth 20", "chart: flex_valueWidth 355",
                     "box: flex_valueHeight 50%", "box: rotationAngle 90", "box: borderThickness 3",
                     "window: statusBarStyle 0", "row action: Delete", "table: cellHeight 44"):
            self.assertIn(want, lines, self.done.stdout + self.done.stderr)


if __name__ == "__main__":
    unittest.main()
