"""The web view's page in a window: the built pavo-player runs a small
project in its SDL window on a display of its own (xvfb-run picks a free
one), waits for the page to finish loading and takes what the window shows;
the page's pixels are checked from outside.

The window is light grey (DDDDDD); its web view (x 20..355, y 100..400
points) shows page.html, white with an orchid (DA70D6) block at 40, 60 of
the page, 200 x 150 points, so at x 60..260, y 160..310 of the window.

Without xvfb-run, or when the web engine cannot start there, the test is
skipped (exit status 77) and says why."""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "first-light"))
from png_pixels import read_png  # noqa: E402

PLAYER = os.environ["PAVO_PLAYER"]
PACKAGE = os.environ["WEB_WINDOW_PACKAGE"]
OUT = os.environ["WEB_WINDOW_OUT"]
SKIP = 77

SCALE = 2
GREY, WHITE, ORCHID = (0xDD, 0xDD, 0xDD), (255, 255, 255), (0xDA, 0x70, 0xD6)


def run_in_window():
    folder = os.path.join(OUT, "window")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env["LSAN_OPTIONS"] = "suppressions=" + os.environ["WINDOW_SUPPRESSIONS"]
    cmd = ["xvfb-run", "-a", "-s", "-screen 0 1280x1600x24", PLAYER, "run", PACKAGE,
           "--events", os.path.join(HERE, "events.txt"), "--data-dir", os.path.join(folder, "data")]
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=300, env=env, cwd=folder)
    return folder, done


class WebPageInAWindow(unittest.TestCase):
    def test_the_window_shows_the_page(self):
        self.assertEqual(DONE.returncode, 0, DONE.stderr)
        self.assertNotIn("LeakSanitizer", DONE.stderr)
        lines = DONE.stdout.splitlines()
        self.assertEqual([l for l in lines if l.startswith("web: ")], ["web: DidStart", "web: DidFinish"])
        width, height, rows = read_png(os.path.join(FOLDER, "web.png"))
        self.assertEqual((width, height), (750, 1334))

        def pixel(x, y):
            return rows[int(y * SCALE)][int(x * SCALE)][:3]

        # The block, corner to corner; the page's white around it inside the
        # view; the window's grey outside the view.
        for x, y in [(61, 161), (259, 161), (61, 309), (259, 309), (160, 235)]:
            self.assertEqual(pixel(x, y), ORCHID, (x, y))
        for x, y in [(56, 235), (264, 235), (160, 156), (160, 314), (22, 102), (353, 398)]:
            self.assertEqual(pixel(x, y), WHITE, (x, y))
        for x, y in [(17, 250), (358, 250), (187, 97), (187, 403), (187, 600)]:
            self.assertEqual(pixel(x, y), GREY, (x, y))
        # One sample a point: the block is 200 x 150 points of orchid.
        block = sum(1 for y in range(0, height, 2) for x in range(0, width, 2) if rows[y][x][:3] == ORCHID)
        self.assertEqual(block, 200 * 150)


if __name__ == "__main__":
    if not shutil.which("xvfb-run") or not shutil.which("Xvfb"):
        print("skipped: xvfb-run and Xvfb are needed for a display")
        sys.exit(SKIP)
    FOLDER, DONE = run_in_window()
    no_engine = [l for l in DONE.stdout.splitlines() if l.startswith("web: DidFail No web engine")]
    if no_engine:
        print("skipped: the web engine is not available here:", no_engine[0][len("web: DidFail "):])
        sys.exit(SKIP)
    unittest.main()
