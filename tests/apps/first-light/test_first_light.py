"""First light end to end: the built pavo-player runs the sample package on a
script of events, headless and in an SDL window under Xvfb, and what it
prints, the order of the script's events, the screenshot's pixels and the
exit status are checked from outside."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from png_pixels import read_png  # noqa: E402

PLAYER = os.environ["PAVO_PLAYER"]
SAMPLE = os.environ["FIRST_LIGHT_PACKAGE"]
BROKEN = os.environ["BROKEN_PACKAGE"]
EVENTS = os.environ["FIRST_LIGHT_EVENTS"]
OUT = os.environ["FIRST_LIGHT_OUT"]

# The sample's gradient runs from 1E64C8 at the top to 8C3CB4 at the bottom
# of its 667 points, under the navigation bar (44 points) and above the tab
# bar (49 points); its label (white text, centred) lies at 40..335 x 250..290
# points, scale 2.
TOP, BOTTOM = (0x1E, 0x64, 0xC8), (0x8C, 0x3C, 0xB4)
LABEL = (80, 500, 670, 580)


def gradient_at(y):
    return tuple(round(a + (b - a) * y / 667) for a, b in zip(TOP, BOTTOM))


LSAN_TRACER_CRASH = "LeakSanitizer has encountered a fatal error"


def run(name, args, env=None, wrapper=()):
    folder = os.path.join(OUT, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    cmd = list(wrapper) + [PLAYER, "run"] + args + ["--data-dir", os.path.join(folder, "data")]
    # The script's own screenshots land in the run's folder.
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=300, env=env, cwd=folder)
    if done.returncode != 0 and LSAN_TRACER_CRASH in done.stderr:
        # The leak checker's own thread tracer now and then crashes at exit on a
        # loaded machine; that is no leak and no fault of the run, so run again once.
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=300, env=env, cwd=folder)
    return folder, done


def close(a, b, tolerance=6):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


class Pictures:
    def assertLabelChanged(self, before, after):
        x0, y0, x1, y1 = LABEL
        rows_before, rows_after = read_png(before)[2], read_png(after)[2]
        changed = sum(1 for y in range(y0, y1) for x in range(x0, x1) if rows_before[y][x] != rows_after[y][x])
        self.assertGreater(changed, 50, "the label looks the same before and after the tap")
        # Nothing but the field and the label changes: the gradient stays.
        self.assertEqual(rows_before[1000], rows_after[1000])

    def assertSampleScreen(self, path):
        width, height, rows = read_png(path)
        self.assertEqual((width, height), (750, 1334))
        # The gradient behind everything, just below the navigation bar and
        # just above the tab bar.
        self.assertTrue(close(rows[2 * 50][4][:3], gradient_at(50)), rows[2 * 50][4])
        self.assertTrue(close(rows[2 * 610][4][:3], gradient_at(610)), rows[2 * 610][4])
        # The bars themselves: light, with dark title text in the middle of the top one.
        self.assertGreater(min(rows[4][4][:3]), 200, rows[4][4])
        self.assertGreater(min(rows[height - 4][4][:3]), 200, rows[height - 4][4])
        title = sum(1 for y in range(20, 70) for x in range(250, 500) if max(rows[y][x][:3]) < 90)
        self.assertGreater(title, 50, "no title in the navigation bar")
        # The label now shows white text ("Ada") over the gradient.
        x0, y0, x1, y1 = LABEL
        white = sum(1 for y in range(y0, y1) for x in range(x0, x1) if min(rows[y][x][:3]) > 230)
        self.assertGreater(white, 50, "no white text where the label is")


class HeadlessRun(unittest.TestCase, Pictures):
    @classmethod
    def setUpClass(cls):
        cls.folder, cls.done = run("headless", [
            SAMPLE, "--headless", "--events", EVENTS,
            "--screenshot", os.path.join(OUT, "headless", "shot.png"),
            "--frames", os.path.join(OUT, "headless", "frames")])

    def test_closes_cleanly(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        self.assertNotIn("LeakSanitizer", self.done.stderr)
        self.assertNotIn("Runtime Error", self.done.stderr)

    def test_the_button_writes_the_field_into_the_label(self):
        lines = self.done.stdout.splitlines()
        self.assertIn("GreetingLabel: Ada", lines)
        self.assertIn("NameField: Ada", lines)
        self.assertIn("Action: Ada", lines, "the Action closure's log line")

    def test_events_come_in_order(self):
        wanted = ["event: WillShow", "event: DidShow", "Action: Ada", "event: WillHide", "event: DidHide"]
        seen = [line for line in self.done.stdout.splitlines() if line in wanted]
        self.assertEqual(seen, wanted)

    def test_screenshot_shows_the_gradient_and_the_label(self):
        self.assertSampleScreen(os.path.join(self.folder, "shot.png"))
        self.assertLabelChanged(os.path.join(self.folder, "before.png"), os.path.join(self.folder, "shot.png"))

    def test_frames_are_written_only_on_change(self):
        frames = sorted(os.listdir(os.path.join(self.folder, "frames")))
        self.assertGreaterEqual(len(frames), 2)
        self.assertEqual(frames[0], "frame-00001.png")
        pictures = [read_png(os.path.join(self.folder, "frames", f))[2] for f in frames]
        for before, after in zip(pictures, pictures[1:]):
            self.assertNotEqual(before, after)
        # The last frame before the close shows the greeting too.
        self.assertSampleScreen(os.path.join(self.folder, "frames", frames[-1]))


class BrokenRun(unittest.TestCase):
    def test_a_runtime_error_shows_its_call_stack_and_fails_the_run(self):
        _, done = run("broken", [BROKEN, "--headless", "--timeout", "2"])
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("Runtime Error", done.stderr)
        stack = done.stderr[done.stderr.index("call stack:"):].splitlines()
        self.assertTrue(stack[1].startswith("explode"), stack)
        self.assertTrue(stack[2].startswith("main"), stack)
        self.assertNotIn("LeakSanitizer", done.stderr)

    def test_a_bad_event_script_is_refused_with_its_line(self):
        folder = os.path.join(OUT, "bad-events")
        os.makedirs(folder, exist_ok=True)
        script = os.path.join(folder, "events.txt")
        with open(script, "w") as f:
            f.write("wait 1\ntap\n")
        _, done = run("bad-events-run", [SAMPLE, "--headless", "--events", script])
        self.assertEqual(done.returncode, 2)
        self.assertIn(script + ":2: expected: tap X Y, or tap NAME", done.stderr)


@unittest.skipUnless(shutil.which("xvfb-run"), "xvfb-run is not installed")
class WindowRun(unittest.TestCase, Pictures):
    def test_the_sample_in_an_sdl_window(self):
        env = dict(os.environ)
        env["LSAN_OPTIONS"] = "suppressions=" + os.environ["WINDOW_SUPPRESSIONS"]
        env.pop("DISPLAY", None)
        shot = os.path.join(OUT, "window", "shot.png")
        folder, done = run("window", [SAMPLE, "--events", EVENTS, "--screenshot", shot],
                           env=env, wrapper=("xvfb-run", "-a", "-s", "-screen 0 1280x1600x24"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("GreetingLabel: Ada", done.stdout.splitlines())
        self.assertSampleScreen(shot)
        self.assertLabelChanged(os.path.join(folder, "before.png"), shot)


if __name__ == "__main__":
    unittest.main()
