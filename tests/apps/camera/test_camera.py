"""The camera control, end to end in the built player: a camera on the
window, fed by a picture given as --device-trace, shows it through the
inverting filter its script set (cyan above, yellow below, the white square
black at the top left), and its "Ready" reaches the script; with a camera
trace in which the user declines, "DeniedAuthorization" arrives with 10 and
the camera shows nothing."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "first-light"))
from png_pixels import read_png  # noqa: E402

PLAYER = os.environ["PAVO_PLAYER"]
PACKAGE = os.environ["CAMERA_PACKAGE"]
SCENE = os.environ["CAMERA_SCENE"]
DENIED = os.environ["CAMERA_DENIED_TRACE"]
EVENTS = os.environ["CAMERA_EVENTS"]
OUT = os.environ["CAMERA_OUT"]
SCALE = 2


def run(name, trace):
    folder = os.path.join(OUT, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    cmd = [PLAYER, "run", PACKAGE, "--headless", "--events", EVENTS, "--data-dir", os.path.join(folder, "data"),
           "--device-trace", trace]
    return folder, subprocess.run(cmd, capture_output=True, text=True, timeout=240, cwd=folder, env=env)


def dumped(stdout, name):
    found = [l[len(name) + 2:] for l in stdout.splitlines() if l.startswith(name + ": ")]
    return found[-1] if found else None


class CameraRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder, cls.done = run("fed", SCENE)
        cls.deniedFolder, cls.denied = run("denied", DENIED)

    def pixel(self, folder, x, y):
        width, height, rows = read_png(os.path.join(folder, "camera.png"))
        self.assertEqual((width, height), (750, 1334))
        return tuple(rows[y * SCALE][x * SCALE][:3])

    def assertNear(self, got, want, tolerance=24):
        self.assertTrue(all(abs(g - w) <= tolerance for g, w in zip(got, want)), (got, want))

    def test_the_runs_end_cleanly(self):
        for done in (self.done, self.denied):
            self.assertEqual(done.returncode, 0, done.stderr[-3000:])
            self.assertNotIn("Runtime Error", done.stderr)
            self.assertNotIn("Sanitizer", done.stderr)

    def test_the_script_heard_ready_or_the_refusal(self):
        self.assertEqual(dumped(self.done.stdout, "CamLabel"), "camera: ready", self.done.stderr[-3000:])
        self.assertEqual(dumped(self.denied.stdout, "CamLabel"), "camera: denied 10", self.denied.stderr[-3000:])

    def test_the_camera_shows_the_scene_through_the_filter(self):
        # The camera is 300 x 300 at y 100; the 300 x 400 scene fills its width and
        # is cut 50 points above and below. Inverted: red shows cyan, blue yellow,
        # the white square black.
        self.assertNear(self.pixel(self.folder, 150, 120), (0x2F, 0xDF, 0xDF))
        self.assertNear(self.pixel(self.folder, 150, 380), (0xDF, 0xBF, 0x2F))
        self.assertNear(self.pixel(self.folder, 70, 160), (0, 0, 0))
        # Outside the camera the window's white.
        self.assertNear(self.pixel(self.folder, 340, 200), (255, 255, 255), 3)

    def test_a_declined_camera_shows_nothing(self):
        self.assertNear(self.pixel(self.deniedFolder, 150, 120), (255, 255, 255), 3)


if __name__ == "__main__":
    unittest.main()
