"""The photo library end to end: the built pavo-player runs a small project
whose table (x 0..375, y 40..540, rows of 100 points) lists the camera roll
data set, thumbnail and width in pixels per row, over a data folder whose
"Photos" folder the test fills with JPEGs made by PIL (solid colours, EXIF
dates, so the order is known). Event-script device lines then add a photo
through the hub's "photos" channel and refuse the "photos" permission; the
screenshots after each are checked at the thumbnails' pixels, and the data
set's script logs its row count on each new value."""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "first-light"))
from png_pixels import read_png  # noqa: E402

PLAYER = os.environ["PAVO_PLAYER"]
PACKAGE = os.environ["PHOTOS_PACKAGE"]
OUT = os.environ["PHOTOS_OUT"]

SCALE = 2
TABLE_TOP, ROW_HEIGHT = 40, 100
# Newest first: (name, colour, EXIF original date).
PHOTOS = [("red.jpg", (220, 30, 30), "2024:03:01 10:00:00"),
          ("green.jpg", (30, 180, 60), "2023:07:15 09:30:00"),
          ("blue.jpg", (30, 60, 220), "2021:01:02 03:04:05")]
ADDED = ("yellow.jpg", (240, 210, 20), "2025:06:01 12:00:00")

MAKE = r"""
import sys
from PIL import Image
path, r, g, b, date, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], int(sys.argv[6]), int(sys.argv[7])
ex = Image.Exif()
ex[0x8769] = {0x9003: date}
Image.new("RGB", (w, h), (r, g, b)).save(path, "JPEG", quality=95, exif=ex.tobytes())
"""


def make_photo(path, colour, date, size=(640, 480)):
    subprocess.run(["/usr/bin/python3", "-c", MAKE, path, *map(str, colour), date, *map(str, size)], check=True)


class PhotosRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(OUT, "photos")
        shutil.rmtree(cls.folder, ignore_errors=True)
        library = os.path.join(cls.folder, "data", "Photos")
        os.makedirs(library)
        for name, colour, date in PHOTOS:
            make_photo(os.path.join(library, name), colour, date)
        # Not a JPEG at all: left out, with a line on stderr.
        with open(os.path.join(library, "broken.jpg"), "wb") as f:
            f.write(b"this is no photo")
        cls.added = os.path.join(cls.folder, ADDED[0])
        make_photo(cls.added, ADDED[1], ADDED[2], (300, 400))
        events = os.path.join(cls.folder, "events.txt")
        with open(events, "w") as f:
            f.write("# Look at the list, add a photo from the device, refuse access.\n"
                    "wait 1.5\nscreenshot listed.png\n"
                    "device sample photos add=%s\nwait 1.5\nscreenshot added.png\n"
                    "device status photos denied\nwait 1\nscreenshot denied.png\nquit\n" % cls.added)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        cls.done = subprocess.run([PLAYER, "run", PACKAGE, "--headless", "--events", events,
                                   "--data-dir", os.path.join(cls.folder, "data")],
                                  capture_output=True, text=True, timeout=240, cwd=cls.folder, env=env)

    def picture(self, name):
        width, height, rows = read_png(os.path.join(self.folder, name))
        self.assertEqual((width, height), (750, 1334))
        return rows

    def thumbnail(self, rows, row):
        """The colour at the middle of a row's thumbnail (the cell's image
        at its left)."""
        y = TABLE_TOP + ROW_HEIGHT * row + ROW_HEIGHT // 2
        return tuple(rows[y * SCALE][30 * SCALE][:3])

    def assertColour(self, got, want, what):
        self.assertTrue(all(abs(a - b) <= 12 for a, b in zip(got, want)), "%s: %s, not %s" % (what, got, want))

    def test_the_run_ends_cleanly(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-3000:])
        self.assertNotIn("Sanitizer", self.done.stderr)
        self.assertNotIn("Runtime Error", self.done.stderr)
        self.assertIn('Photos: skipped "broken.jpg"', self.done.stderr)

    def test_the_list_shows_the_photos_newest_first(self):
        rows = self.picture("listed.png")
        for i, (name, colour, _) in enumerate(PHOTOS):
            self.assertColour(self.thumbnail(rows, i), colour, name)
        # Below the last row: the table's white.
        self.assertColour(self.thumbnail(rows, 3), (255, 255, 255), "no fourth row")

    def test_a_photo_the_device_adds_comes_first(self):
        rows = self.picture("added.png")
        self.assertColour(self.thumbnail(rows, 0), ADDED[1], ADDED[0])
        for i, (name, colour, _) in enumerate(PHOTOS):
            self.assertColour(self.thumbnail(rows, i + 1), colour, name)

    def test_refused_access_empties_the_list(self):
        rows = self.picture("denied.png")
        self.assertColour(self.thumbnail(rows, 0), (255, 255, 255), "no rows")

    def test_the_script_hears_each_new_value(self):
        counts = [line for line in self.done.stdout.splitlines() if line.startswith("rows ")]
        self.assertIn("rows 3", counts)
        self.assertIn("rows 4", counts)
        self.assertEqual(counts[-1], "rows 0")


if __name__ == "__main__":
    unittest.main()
