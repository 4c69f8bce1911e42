"""The augmented-reality control, end to end in the built player: over the
camera's picture (sky above, ground below, given as a --device-trace), three
places from the project's grid are shown as glossy bubbles by the compass
heading of an NMEA walk, with an upright device from a motion trace. Facing
north the first place's bubble is centred; turned north-east the second one
takes its place; facing east the third, a little right of centre as the walk
has moved north. The radar's dot of the place ahead is straight above its
centre, and facing east the first place's dot has moved to the left. The
script hears "DidReload" and "LocationDidChange"."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "first-light"))
from png_pixels import read_png  # noqa: E402

PLAYER = os.environ["PAVO_PLAYER"]
PACKAGE = os.environ["AR_PACKAGE"]
TRACES = [os.environ["AR_SCENE"], os.environ["AR_WALK"], os.environ["AR_MOTION"]]
EVENTS = os.environ["AR_EVENTS"]
OUT = os.environ["AR_OUT"]
SCALE = 2


class AugmentedRealityRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(OUT, "walk")
        shutil.rmtree(cls.folder, ignore_errors=True)
        os.makedirs(cls.folder)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        cmd = [PLAYER, "run", PACKAGE, "--headless", "--events", EVENTS, "--data-dir",
               os.path.join(cls.folder, "data")]
        for trace in TRACES:
            cmd += ["--device-trace", trace]
        cls.done = subprocess.run(cmd, capture_output=True, text=True, timeout=240, cwd=cls.folder, env=env)
        cls.frames = {}
        for name in ("north", "northeast", "east"):
            path = os.path.join(cls.folder, name + ".png")
            if os.path.exists(path):
                cls.frames[name] = read_png(path)

    def pixel(self, name, x, y):
        width, height, rows = self.frames[name]
        return tuple(rows[int(y * SCALE)][int(x * SCALE)][:3])

    def bubble(self, name, y=335):
        """The left and right edges, in points, of the dark bubble across row y."""
        width, _, rows = self.frames[name]
        dark = [x for x in range(width) if sum(rows[y * SCALE][x][:3]) / 3 < 90]
        self.assertTrue(dark, "no bubble in " + name)
        return dark[0] / SCALE, dark[-1] / SCALE

    def assertYellow(self, name, x, y):
        r, g, b = self.pixel(name, x, y)
        self.assertTrue(r > 200 and g > 150 and b < 60, (name, x, y, (r, g, b)))

    def test_the_run_ends_cleanly(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-3000:])
        self.assertNotIn("Runtime Error", self.done.stderr)
        self.assertNotIn("Sanitizer", self.done.stderr)
        self.assertEqual(sorted(self.frames), ["east", "north", "northeast"])

    def test_the_script_hears_the_reload_and_the_walk(self):
        self.assertIn("sights: reloaded", self.done.stdout)
        self.assertGreaterEqual(self.done.stdout.count("sights: location changed"), 10)

    def test_the_place_ahead_is_shown_and_moves_as_the_heading_turns(self):
        # The markers view is the control's 375 x 560 points at y 64; a place
        # about 250 m ahead is shrunk by the perspective to two thirds.
        left, right = self.bubble("north")
        self.assertAlmostEqual((left + right) / 2, 187.5, delta=2)
        self.assertAlmostEqual(right - left, 250 / 1.5, delta=4)
        left, right = self.bubble("northeast")
        self.assertAlmostEqual((left + right) / 2, 192.5, delta=4)
        left, right = self.bubble("east")
        self.assertAlmostEqual((left + right) / 2, 211, delta=4)
        # Above and below the bubbles the camera's picture shows through.
        for name in self.frames:
            self.assertGreater(sum(self.pixel(name, 187, 200)) / 3, 150, name)
            self.assertGreater(sum(self.pixel(name, 187, 500)) / 3, 80, name)

    def test_the_radar_turns_with_the_heading(self):
        # The radar's centre is (50, 114); 5 km on its 48-point rim.
        for name in self.frames:
            self.assertYellow(name, 50, 83)
        self.assertYellow("east", 19, 114)
        self.assertNotEqual(self.pixel("north", 19, 114)[2] < 60, True)


if __name__ == "__main__":
    unittest.main()
