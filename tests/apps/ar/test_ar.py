"""The augmented-reality control, end to end in the built player: over the
camera's picture (sky above, ground below, given as a --device-trace), three
places from the project's grid are shown as glossy bubbles by the compass
heading of an NMEA walk, with an upright device from a motion trace. Facing
north the first place's bubble is centred; turned north-east the second one
takes its place; facing east the third, a little right of centre as the walk
has moved north. The radar's dot of the place ahead is straight above its
centre, and facing east the first place's dot has moved to the left. The
script hears "DidReload" and "LocationDidChange"."""

import json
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
MAKE_PROJECT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "make-project",
                            "make-project")


def run(folder, package, events):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    cmd = [PLAYER, "run", package, "--headless", "--events", events, "--data-dir", os.path.join(folder, "data")]
    for trace in TRACES:
        cmd += ["--device-trace", trace]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=240, cwd=folder, env=env)


def with_marker_template(folder):
    """The sights package whose markers are a magenta 250 x 100 template with the place's name."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "sights.json")) as f:
        project = json.load(f)
    project["objects"].append({
        "ref": "marker", "id": 400, "name": "Sight", "type": "CUSTOM_VIEW", "parent": "templateViews",
        "properties": {"CLASS": "PAVOCustomView", "GMT_RECT": "{{0, 0}, {250, 100}}"},
        "children": [
            {"ref": "fill", "id": 401, "name": "Fill", "type": "UI_CONTROL",
             "properties": {"CLASS": "PAVORectangle", "GMT_RECT": "{{0, 0}, {250, 100}}",
                            "fillObject": "FF00FFFF"}},
            {"ref": "title", "id": 402, "name": "Title", "type": "UI_CONTROL",
             "properties": {"CLASS": "PAVOLabel", "GMT_RECT": "{{10, 30}, {230, 40}}", "text": "-"}}],
        "exposed": [{"name": "title", "internal": "title", "keypath": "text", "type": 23}]})
    control = project["objects"][1]["children"][0]["children"][0]["properties"]
    control["CLASS_TEMPLATE_ID"] = {"$ref": "marker"}
    control["customViewProperty_title"] = "name"
    shutil.copy(os.path.join(os.path.dirname(PACKAGE), "sights.program.json"), folder)
    with open(os.path.join(folder, "sights.json"), "w") as f:
        json.dump(project, f)
    out = os.path.join(folder, "sights.pavoproject")
    subprocess.run([sys.executable, MAKE_PROJECT, os.path.join(folder, "sights.json"), "-o", out, "--force"],
                   check=True, capture_output=True)
    return out


class AugmentedRealityRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(OUT, "walk")
        shutil.rmtree(cls.folder, ignore_errors=True)
        os.makedirs(cls.folder)
        cls.done = run(cls.folder, PACKAGE, EVENTS)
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


class MarkerTemplateRun(unittest.TestCase):
    def test_the_markers_show_the_stored_template_filled_from_their_rows(self):
        folder = os.path.join(OUT, "template")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        events = os.path.join(folder, "events.txt")
        with open(events, "w") as f:
            f.write("wait 2.5\nscreenshot north.png\nquit\n")
        done = run(folder, with_marker_template(folder), events)
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        self.assertNotIn("Sanitizer", done.stderr)
        width, _, rows = read_png(os.path.join(folder, "north.png"))
        row = rows[335 * SCALE]
        magenta = [x for x in range(width) if row[x][0] > 200 and row[x][1] < 80 and row[x][2] > 200]
        self.assertTrue(magenta, "no template across the row of the place ahead")
        # In the bubble's place: centred, two thirds of its 250 points.
        left, right = magenta[0] / SCALE, magenta[-1] / SCALE
        self.assertAlmostEqual((left + right) / 2, 187.5, delta=4)
        self.assertAlmostEqual(right - left, 250 / 1.5, delta=6)
        # The name from the row darkens the label inside it (its text).
        dark = sum(1 for r in rows[(335 - 12) * SCALE:(335 + 12) * SCALE]
                   for px in r[int(left * SCALE):int(right * SCALE)] if max(px[:3]) < 90)
        self.assertGreater(dark, 20, "the place's name is written on the template")


if __name__ == "__main__":
    unittest.main()
