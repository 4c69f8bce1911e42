"""The camera control, end to end in the built player: a camera on the
window, fed by a picture given as --device-trace, shows it through the
inverting filter its script set (cyan above, yellow below, the white square
black at the top left), and its "Ready" reaches the script; with a camera
trace in which the user declines, "DeniedAuthorization" arrives with 10 and
the camera shows nothing. A pinch on the camera zooms what it shows, and a
tap shows the focus box made from the project's template, stored as
tools/make-project stores it (the template's ID as text)."""

import json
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
MAKE_PROJECT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "make-project",
                            "make-project")


def with_focus_box(folder):
    """The camera package with a magenta 60 x 60 template as the camera's focus box."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "camera.json")) as f:
        project = json.load(f)
    project["objects"].append({
        "ref": "box", "id": 400, "name": "FocusBox", "type": "CUSTOM_VIEW", "parent": "templateViews",
        "properties": {"CLASS": "PAVOCustomView", "GMT_RECT": "{{0, 0}, {60, 60}}"},
        "children": [{"id": 401, "name": "Fill", "type": "UI_CONTROL",
                      "properties": {"CLASS": "PAVORectangle", "GMT_RECT": "{{0, 0}, {60, 60}}",
                                     "fillObject": "FF00FFFF"}}]})
    camera = project["objects"][0]["children"][0]["children"][0]["properties"]
    camera["CLASS_TEMPLATE_ID"] = {"$ref": "box"}
    shutil.copy(os.path.join(os.path.dirname(PACKAGE), "camera.program.json"), folder)
    with open(os.path.join(folder, "camera.json"), "w") as f:
        json.dump(project, f)
    out = os.path.join(folder, "camera.pavoproject")
    subprocess.run([sys.executable, MAKE_PROJECT, os.path.join(folder, "camera.json"), "-o", out, "--force"],
                   check=True, capture_output=True)
    return out


def run(name, trace, events=EVENTS, package=None):
    folder = os.path.join(OUT, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    if callable(package):
        package = package(folder)
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    if not os.path.isabs(events):
        with open(os.path.join(folder, "events.txt"), "w") as f:
            f.write(events)
        events = os.path.join(folder, "events.txt")
    cmd = [PLAYER, "run", package or PACKAGE, "--headless", "--events", events, "--data-dir",
           os.path.join(folder, "data"), "--device-trace", trace]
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


class CameraGestures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        events = ("wait 1\nscreenshot plain.png\npinch 150 250 40 80\nwait 0.5\nscreenshot zoomed.png\n"
                  "tap 200 350\nwait 0.1\nscreenshot focus.png\nquit\n")
        cls.folder, cls.done = run("gestures", SCENE, events, with_focus_box)

    def pixel(self, name, x, y):
        width, height, rows = read_png(os.path.join(self.folder, name))
        return tuple(rows[y * SCALE][x * SCALE][:3])

    def assertNear(self, got, want, tolerance=24):
        self.assertTrue(all(abs(g - w) <= tolerance for g, w in zip(got, want)), (got, want))

    def test_the_run_ends_cleanly(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-3000:])
        self.assertNotIn("Runtime Error", self.done.stderr)
        self.assertNotIn("Sanitizer", self.done.stderr)

    def test_a_pinch_zooms_what_the_camera_shows(self):
        # Before: the white square (inverted black) at (40..100, 130..190).
        # Twice as close about the middle of the scene it spans (0..50,
        # 100..130) and the red above it (cyan) takes its old place.
        self.assertNear(self.pixel("plain.png", 70, 160), (0, 0, 0))
        self.assertNear(self.pixel("plain.png", 25, 115), (0x2F, 0xDF, 0xDF))
        self.assertNear(self.pixel("zoomed.png", 70, 160), (0x2F, 0xDF, 0xDF))
        self.assertNear(self.pixel("zoomed.png", 25, 115), (0, 0, 0))
        # The blue below (yellow) still fills the camera's lower part.
        self.assertNear(self.pixel("zoomed.png", 150, 380), (0xDF, 0xBF, 0x2F))

    def test_a_tap_shows_the_project_template_as_the_focus_box(self):
        # The 60 x 60 magenta box, fading from the tap on, centred on it.
        r, g, b = self.pixel("focus.png", 200, 350)
        self.assertTrue(r > 200 and g < 100 and b > 160, (r, g, b))
        r, g, b = self.pixel("focus.png", 200 - 25, 350 - 25)
        self.assertTrue(r > 200 and g < 100 and b > 160, (r, g, b))
        # Outside the box the camera's picture, and none before the tap.
        self.assertNear(self.pixel("focus.png", 200 - 40, 350), (0xDF, 0xBF, 0x2F), 40)
        r, g, b = self.pixel("zoomed.png", 200, 350)
        self.assertFalse(r > 200 and g < 100 and b > 160, (r, g, b))


if __name__ == "__main__":
    unittest.main()
