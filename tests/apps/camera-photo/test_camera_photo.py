"""A script's photo end to end: the built pavo-player runs a small project
whose viewfinder (x 0..375, y 40..320) shows the back camera, fed by a
portrait scene of four colours the test makes with PIL and hands over as a
device trace, and whose script takes a photo as soon as the camera is ready
and shows it in an image view below (y 340..620, aspect fit). The photo
must arrive upright, whole, in the picture's place, and the script must hear
its closure and the "NewImage" event."""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "first-light"))
from png_pixels import read_png  # noqa: E402

PLAYER = os.environ["PAVO_PLAYER"]
PACKAGE = os.environ["CAMERA_PACKAGE"]
OUT = os.environ["CAMERA_OUT"]

SCALE = 2
RED, GREEN, BLUE, WHITE = (220, 32, 32), (32, 176, 64), (32, 64, 220), (255, 255, 255)
SCENE = r"""
import sys
from PIL import Image, ImageDraw
w, h = 480, 640
im = Image.new("RGB", (w, h))
d = ImageDraw.Draw(im)
d.rectangle([0, 0, w // 2 - 1, h // 2 - 1], fill=(220, 32, 32))
d.rectangle([w // 2, 0, w - 1, h // 2 - 1], fill=(32, 176, 64))
d.rectangle([0, h // 2, w // 2 - 1, h - 1], fill=(32, 64, 220))
d.rectangle([w // 2, h // 2, w - 1, h - 1], fill=(255, 255, 255))
im.save(sys.argv[1])
"""


class CameraPhotoRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(OUT, "camera-photo")
        shutil.rmtree(cls.folder, ignore_errors=True)
        os.makedirs(cls.folder)
        scene = os.path.join(cls.folder, "back-scene.png")
        subprocess.run(["/usr/bin/python3", "-c", SCENE, scene], check=True)
        events = os.path.join(cls.folder, "events.txt")
        with open(events, "w") as f:
            f.write("# The camera is ready once the window shows; its photo goes below.\n"
                    "await \"new image\" 60\nwait 0.5\nscreenshot photo.png\nquit\n")
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        cls.done = subprocess.run([PLAYER, "run", PACKAGE, "--headless", "--events", events,
                                   "--device-trace", scene, "--data-dir", os.path.join(cls.folder, "data")],
                                  capture_output=True, text=True, timeout=240, cwd=cls.folder, env=env)

    def picture(self):
        width, height, rows = read_png(os.path.join(self.folder, "photo.png"))
        self.assertEqual((width, height), (750, 1334))
        return rows

    def colour(self, rows, x, y):
        return tuple(rows[int(y * SCALE)][int(x * SCALE)][:3])

    def assertColour(self, got, want, what):
        self.assertTrue(all(abs(a - b) <= 24 for a, b in zip(got, want)), "%s: %s, not %s" % (what, got, want))

    def test_the_run_ends_cleanly(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-3000:])
        self.assertNotIn("Sanitizer", self.done.stderr)
        self.assertNotIn("Runtime Error", self.done.stderr)

    def test_the_script_hears_the_closure_then_the_event(self):
        lines = [line for line in self.done.stdout.splitlines() if "photo" in line or "new image" in line]
        self.assertEqual(lines[:2], ["photo taken", "new image"], self.done.stdout[-2000:])

    def test_the_photo_shows_upright_and_whole_in_the_picture(self):
        rows = self.picture()
        # A 3:4 portrait photo fitted into 375 x 280: 210 wide, centred.
        left, top, w, h = (375 - 210) / 2, 340, 210, 280
        for (fx, fy), want, name in (((0.25, 0.25), RED, "top left"), ((0.75, 0.25), GREEN, "top right"),
                                     ((0.25, 0.75), BLUE, "bottom left"), ((0.75, 0.75), WHITE, "bottom right")):
            self.assertColour(self.colour(rows, left + fx * w, top + fy * h), want, name)
        # Beside the fitted photo: the window's white, no stretched picture.
        self.assertColour(self.colour(rows, 20, top + 0.25 * h), WHITE, "left of the photo")

    def test_the_viewfinder_shows_the_scene(self):
        rows = self.picture()
        # Aspect fill of the 3:4 scene into 375 x 280: the middle band, upright.
        self.assertColour(self.colour(rows, 90, 150), RED, "viewfinder top left")
        self.assertColour(self.colour(rows, 280, 150), GREEN, "viewfinder top right")
        self.assertColour(self.colour(rows, 90, 220), BLUE, "viewfinder bottom left")


if __name__ == "__main__":
    unittest.main()
