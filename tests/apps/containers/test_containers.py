"""Every kind of window container from a script, through the built player: a
white window's button makes the container (navigation, tab bar, split, page
scroll, page curl), opens the blue page window (2E86DE) in it and opens the
container; the container logs the windows it holds when it shows, and the
screenshot shows the page where the white window was."""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "first-light"))
from png_pixels import read_png  # noqa: E402

PLAYER = os.environ["PAVO_PLAYER"]
PACKAGE = os.environ["CONTAINERS_PACKAGE"]
OUT = os.environ["CONTAINERS_OUT"]

SCALE = 2
BLUE = (0x2E, 0x86, 0xDE)

# The button that makes each kind, and the line its container logs on showing.
KINDS = [
    ("navigation", "OpenNav", "navigation: DidShow"),
    ("tab bar", "OpenTabs", "windows: 1"),
    ("split", "OpenSplit", "windows: 1"),
    ("page scroll", "OpenScroll", "windows: 1"),
    ("page curl", "OpenCurl", "windows: 1"),
]


def close(a, b, tolerance=8):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


class ContainersFromScripts(unittest.TestCase):
    def test_each_kind_opens_a_window_that_shows(self):
        for kind, button, told in KINDS:
            with self.subTest(kind):
                folder = os.path.join(OUT, button)
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                events = os.path.join(folder, "events.txt")
                with open(events, "w") as f:
                    f.write(f"wait 1\ntap {button}\nwait 1\nscreenshot shown.png\nquit\n")
                done = subprocess.run([PLAYER, "run", PACKAGE, "--headless", "--events", events,
                                       "--data-dir", os.path.join(folder, "data")],
                                      capture_output=True, text=True, timeout=300, cwd=folder)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertNotIn("Unable to find", done.stdout + done.stderr)
                self.assertNotIn("Runtime Error", done.stdout + done.stderr)
                lines = done.stdout.splitlines()
                self.assertIn(told, lines, done.stdout)
                self.assertIn("page: DidShow", lines, done.stdout)
                rows = read_png(os.path.join(folder, "shown.png"))[2]
                # The middle of the screen, clear of the bars and the page dots.
                for x, y in ((187, 330), (60, 450)):
                    pixel = rows[y * SCALE][x * SCALE][:3]
                    self.assertTrue(close(pixel, BLUE), (x, y, pixel))


if __name__ == "__main__":
    unittest.main()
