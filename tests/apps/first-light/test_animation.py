"""The sample's Animation window end to end: the built pavo-player opens the
Gallery tab and its Animation window, plays the project animation stored in
the package, and the log lines of its events, the box half-way through and
after the end, the filtered image and the web view are checked from outside.

The box (60 points, red E04040) starts at x 20..80, y 80..140; the stored
animation moves it 200 points right in one second (linear) and fades it to
0.4 in its last 0.4 seconds, and keeps the end values. The image view at
x 20..120, y 230..330 shows an orange (F0B030) picture inverted by a filter
before it was set; the one at x 140..240 holds the orange picture and shows
it through its own filter chain (the same invert)."""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from png_pixels import read_png  # noqa: E402
from player_run import run_sample  # noqa: E402


SCALE = 2
RED = (0xE0, 0x40, 0x40)
WHITE = (255, 255, 255)
BOX_Y = 110  # a row through the box
BOX_LEFT, BOX_WIDTH, TRAVEL = 20, 60, 200


def blend(colour, alpha, under=WHITE):
    return tuple(round(c * alpha + u * (1 - alpha)) for c, u in zip(colour, under))


def close(a, b, tolerance=2):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


class AnimationRun(unittest.TestCase):
    """Without a display: the web view has no engine and says so."""

    @classmethod
    def setUpClass(cls):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        cls.folder, cls.done = run_sample("animation", "animation-events.txt", env=env)
        cls.lines = cls.done.stdout.splitlines()

    def rows(self, name):
        width, height, rows = read_png(os.path.join(self.folder, name))
        self.assertEqual((width, height), (750, 1334))
        return rows

    def pixel(self, rows, x, y):
        return rows[y * SCALE][x * SCALE][:3]

    def box_span(self, rows):
        """The box's left and right edge on its row, in points, from its red."""
        xs = [x for x in range(375) if close(self.pixel(rows, x, BOX_Y), RED, 8)]
        return (xs[0], xs[-1] + 1) if xs else None

    def test_closes_cleanly(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        self.assertNotIn("LeakSanitizer", self.done.stderr)
        self.assertNotIn("Runtime Error", self.done.stderr)

    def test_the_animation_tells_its_events_in_order(self):
        events = [l for l in self.lines if l.startswith("animation: ")]
        self.assertEqual(events, ["animation: WillStart", "animation: DidStart", "animation: Completed"],
                         self.done.stdout)
        # Half-way the label shows the start; after the end, the completion.
        labels = [l for l in self.lines if l.startswith("AnimLabel: ")]
        self.assertEqual(labels, ["AnimLabel: DidStart", "AnimLabel: Completed"])

    def test_the_box_moves_and_fades(self):
        before, mid, end = self.rows("animation.png"), self.rows("mid.png"), self.rows("end.png")
        self.assertEqual(self.box_span(before), (BOX_LEFT, BOX_LEFT + BOX_WIDTH))
        # Half a second into a one-second linear move: about half the way,
        # whole and opaque (the fade has not begun), nothing left behind.
        left, right = self.box_span(mid)
        self.assertEqual(right - left, BOX_WIDTH)
        self.assertTrue(BOX_LEFT + 80 <= left <= BOX_LEFT + 120, left)
        self.assertEqual(self.pixel(mid, left + 30, BOX_Y), RED)
        self.assertEqual(self.pixel(mid, BOX_LEFT + 10, BOX_Y), WHITE)
        # After the end the layer keeps the end values: 200 points on, at 0.4.
        self.assertIsNone(self.box_span(end))
        faded = self.pixel(end, BOX_LEFT + TRAVEL + 30, BOX_Y)
        self.assertTrue(close(faded, blend(RED, 0.4)), faded)
        self.assertEqual(self.pixel(end, BOX_LEFT + TRAVEL - 2, BOX_Y), WHITE)
        self.assertEqual(self.pixel(end, BOX_LEFT + TRAVEL + BOX_WIDTH + 2, BOX_Y), WHITE)

    def test_the_image_shows_through_the_invert_filter(self):
        self.assertIn("filter: CIColorInvert", self.lines)
        rows = self.rows("end.png")
        inverted = tuple(255 - c for c in (0xF0, 0xB0, 0x30))
        for x, y in [(24, 234), (116, 326), (30, 320)]:
            self.assertEqual(self.pixel(rows, x, y), inverted, (x, y))
        # The picture's dark letter comes out light.
        light = sum(1 for y in range(230 * SCALE, 330 * SCALE) for x in range(20 * SCALE, 120 * SCALE)
                    if min(rows[y][x][:3]) > 200)
        self.assertGreater(light, 500)

    def test_the_image_view_draws_its_filter_chain(self):
        # The view at x 140..240 holds the orange picture itself and the
        # invert filter in its "filters": what shows is the chain's output.
        rows = self.rows("end.png")
        inverted = tuple(255 - c for c in (0xF0, 0xB0, 0x30))
        for x, y in [(144, 234), (236, 326), (150, 320)]:
            self.assertEqual(self.pixel(rows, x, y), inverted, (x, y))
        light = sum(1 for y in range(230 * SCALE, 330 * SCALE) for x in range(140 * SCALE, 240 * SCALE)
                    if min(rows[y][x][:3]) > 200)
        self.assertGreater(light, 500)
        self.assertEqual(self.pixel(rows, 250, 280), WHITE)

    def test_the_web_view_reports_that_it_has_no_engine(self):
        # One load, one failure: the view's size changes are no navigations.
        fails = [l for l in self.lines if l.startswith("web: DidFail")]
        self.assertEqual(fails, ["web: DidFail No web engine: no display to run on"])
        self.assertFalse([l for l in self.lines if l in ("web: DidStart", "web: DidFinish")])


@unittest.skipUnless(shutil.which("xvfb-run"), "xvfb-run is not installed")
class AnimationWebRun(unittest.TestCase):
    """Under Xvfb the web view has its engine. The engine answers on wall
    time while the scripted run moves its own clock, so how much of the page's
    navigation arrives before the run ends varies from run to run; what does
    arrive must be the local page's, in order, and nothing may fail."""

    @classmethod
    def setUpClass(cls):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        cls.folder, cls.done = run_sample("animation-xvfb", "animation-events.txt", env=env,
                                          wrapper=("xvfb-run", "-a", "-s", "-screen 0 1280x1600x24"))
        cls.lines = cls.done.stdout.splitlines()

    def test_the_page_loads_without_failing(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        self.assertNotIn("LeakSanitizer", self.done.stderr)
        web = [l for l in self.lines if l.startswith("web: ")]
        self.assertFalse([l for l in web if l.startswith("web: DidFail")], self.done.stdout)
        expected = ["web: DidStart", "web: PageReady Animation page", "web: DidFinish"]
        self.assertEqual(web, expected[:len(web)], self.done.stdout)
        self.assertIn("animation: Completed", self.lines)


@unittest.skipUnless(shutil.which("xvfb-run"), "xvfb-run is not installed")
class AnimationWebPageRun(unittest.TestCase):
    """Under Xvfb the web view draws its page. The events file waits, in real
    time and at most a minute, for the page's "DidFinish"; the engine hands
    the finished page's picture over before the finish, so the screenshot
    taken next shows it. The page (335 x 200 points at x 20, y 350) is sea
    green (2E8B57) under a white heading."""

    GREEN = (0x2E, 0x8B, 0x57)

    @classmethod
    def setUpClass(cls):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        cls.folder, cls.done = run_sample("web-xvfb", "web-events.txt", env=env,
                                          wrapper=("xvfb-run", "-a", "-s", "-screen 0 1280x1600x24"))
        cls.lines = cls.done.stdout.splitlines()

    def test_the_page_is_on_the_screen(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        self.assertNotIn("LeakSanitizer", self.done.stderr)
        self.assertIn("web: DidFinish", self.lines)
        width, height, rows = read_png(os.path.join(self.folder, "web.png"))
        self.assertEqual((width, height), (750, 1334))
        pixel = lambda x, y: rows[y * SCALE][x * SCALE][:3]
        # The page fills the view, corner to corner, and nothing beyond it.
        for x, y in [(22, 400), (353, 548), (300, 530), (30, 540)]:
            self.assertEqual(pixel(x, y), self.GREEN, (x, y))
        for x, y in [(17, 450), (358, 450), (200, 553)]:
            self.assertEqual(pixel(x, y), WHITE, (x, y))
        # The heading's white letters lie in its top 40 points.
        letters = sum(1 for y in range(352 * SCALE, 390 * SCALE) for x in range(20 * SCALE, 240 * SCALE)
                      if min(rows[y][x][:3]) > 230)
        self.assertGreater(letters, 2000)
        # Without the heading's band the page is plain green.
        self.assertEqual(pixel(200, 470), self.GREEN)


if __name__ == "__main__":
    unittest.main()
