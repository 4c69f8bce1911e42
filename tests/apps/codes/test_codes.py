"""Code recognition end to end: the code reader project runs headless in the
built player; a device trace feeds the simulated back camera a picture of a
QR code made here by python3-qrcode (the picture itself as the trace, or a
camera trace that shows it and then takes it away). The camera's
"RecognizedObjects" puts "code <type>: <text>" in the label (and in the log
when it changed), the picture shows the code with its amber corner brackets
over it, and once the camera sees no code any more the brackets go (0.4 s
after the last report) while the label keeps the last text. A table of codes
of every kind, made by zint and python3-qrcode at several sizes, turns and
places, goes before the camera of one run, and the script hears each."""

import json
import os
import shutil
import subprocess
import sys
import unittest

import qrcode

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "first-light"))
from png_pixels import read_png  # noqa: E402

MAKE_PROJECT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "make-project",
                            "make-project")
PLAYER = os.environ["PAVO_PLAYER"]
PACKAGES = os.environ["CODES_PACKAGES"]
OUT = os.environ["CODES_OUT"]
TEXT = "https://pavo.example/scan?id=42"


def fresh(name):
    folder = os.path.join(OUT, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def scene(folder):
    """A portrait picture with the code in its middle, as a person holds it up."""
    from PIL import Image
    code = qrcode.make(TEXT, box_size=10, border=4).convert("L")
    picture = Image.new("L", (720, 960), 235)
    picture.paste(code, ((720 - code.size[0]) // 2, (960 - code.size[1]) // 2))
    path = os.path.join(folder, "qr.png")
    picture.convert("RGB").save(path)
    return path


def gtin(digits):
    """The digits with their GTIN check digit."""
    total = sum(int(d) * (3 if (len(digits) - i) % 2 == 1 else 1) for i, d in enumerate(digits))
    return digits + str((10 - total % 10) % 10)


# name, maker ("qr" or a zint symbology), data, scale (zint's --scale or the
# QR module size), turn in degrees, place ("middle" or "corner"), and what the
# script hears: the type's bit and the text. The picture is 720 x 960 and the
# codes from about a third to four fifths of its width.
CODES = [
    ("ean13_half", "EANX", "590123412345", 1.5, 0, "middle", 128, gtin("590123412345")),
    ("ean13_large_turned", "EANX", "400638133393", 2.5, 90, "middle", 128, gtin("400638133393")),
    ("ean13_slanted", "EANX", "978014300723", 1, 15, "middle", 128, gtin("978014300723")),
    ("ean13_corner", "EANX", "501234567890", 1.5, 0, "corner", 128, gtin("501234567890")),
    ("code128_half", "CODE128", "Pavo-128 half", 1, 0, "middle", 4, "Pavo-128 half"),
    ("code128_upside_down", "CODE128", "UPSIDE-128", 2, 180, "middle", 4, "UPSIDE-128"),
    ("code39_half", "CODE39", "CODE39", 1.5, 0, "middle", 8, "CODE39"),
    ("code39_large_turned", "CODE39", "TURNED 39", 2, 270, "middle", 8, "TURNED 39"),
    ("code39_mod43", "CODE39:1", "PAVO 39", 1, 0, "middle", 16, "PAVO 39"),
    ("code93", "CODE93", "CODE93", 1.5, 0, "middle", 32, "CODE93"),
    ("ean8", "EANX", "9638507", 2, 0, "middle", 256, "96385074"),
    ("upce", "UPCE", "0123456", 2, 0, "middle", 4096, "01234565"),
    ("i2of5", "C25INTER", "12345678", 1.5, 0, "middle", 512, "12345678"),
    ("itf14", "ITF14", "1234567890123", 1.5, 0, "middle", 1024, "12345678901231"),
    ("datamatrix", "DATAMATRIX", "Data Matrix 1", 5, 0, "middle", 64, "Data Matrix 1"),
    ("aztec", "AZTEC", "Aztec code", 5, 0, "middle", 2, "Aztec code"),
    ("pdf417", "PDF417", "PDF417 text", 1.5, 0, "middle", 2048, "PDF417 text"),
    ("qr_half", "qr", "https://pavo.example/half", 10, 0, "middle", 1, "https://pavo.example/half"),
    ("qr_turned", "qr", "turned thirty", 8, 30, "middle", 1, "turned thirty"),
]


def code_picture(folder, name, maker, data, scale, turn, place):
    from PIL import Image
    if maker == "qr":
        symbol = qrcode.make(data, box_size=int(scale), border=4).convert("L")
    else:
        symbology, _, version = maker.partition(":")
        out = os.path.join(folder, name + ".symbol.png")
        cmd = ["zint", "-b", symbology, "-d", data, "--scale", str(scale), "--notext", "--quietzones", "-o", out]
        if version:
            cmd += ["--vers", version]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        symbol = Image.open(out).convert("L")
    if turn:
        symbol = symbol.rotate(turn, expand=True, fillcolor=255, resample=Image.BILINEAR)
    picture = Image.new("L", (720, 960), 235)
    at = (12, 12) if place == "corner" else ((720 - symbol.size[0]) // 2, (960 - symbol.size[1]) // 2)
    picture.paste(symbol, at)
    path = os.path.join(folder, name + ".png")
    picture.convert("RGB").save(path)
    return path


def package(folder, mask):
    """The code reader project with another code mask, made by make-project."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "codes.json")) as f:
        project = json.load(f)
    camera = project["objects"][0]["children"][0]["children"][1]["properties"]
    camera["machineReadableObjectTypes"] = mask
    shutil.copy(os.path.join(PACKAGES, "codes.program.json"), folder)
    with open(os.path.join(folder, "codes.json"), "w") as f:
        json.dump(project, f)
    out = os.path.join(folder, "codes.pavoproject")
    subprocess.run([sys.executable, MAKE_PROJECT, os.path.join(folder, "codes.json"), "-o", out, "--force"], check=True,
                   capture_output=True)
    return out


def run(folder, lines, trace, project=None):
    events = os.path.join(folder, "events.txt")
    with open(events, "w") as f:
        f.write("\n".join(lines) + "\n")
    project = project or os.path.join(PACKAGES, "codes.pavoproject")
    cmd = [PLAYER, "run", project, "--headless", "--events", events, "--data-dir", os.path.join(folder, "data")]
    if trace:
        cmd += ["--device-trace", trace]
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="")
    return subprocess.run(cmd, capture_output=True, text=True, timeout=300, env=env, cwd=folder)


def dumped(stdout, name):
    found = [l[len(name) + 2:] for l in stdout.splitlines() if l.startswith(name + ": ")]
    return found[-1] if found else None


def amber(rows, top, bottom):
    """Pixels of the outline's colour (1.0, 0.8, 0.0) between two rows."""
    return sum(1 for row in rows[top:bottom] for px in row
               if px[0] > 220 and 170 < px[1] < 235 and px[2] < 60)


class CodeReaderRun(unittest.TestCase):
    def assertClean(self, done):
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotIn("Runtime Error", done.stderr)
        self.assertNotIn("LeakSanitizer", done.stderr)

    def test_a_qr_code_in_view_reaches_the_script_and_is_outlined(self):
        folder = fresh("in-view")
        done = run(folder, ["wait 4", "screenshot codes.png", "dump CodeLabel", "quit"], scene(folder))
        self.assertClean(done)
        self.assertEqual(dumped(done.stdout, "CodeLabel"), "code 1: " + TEXT)
        width, height, rows = read_png(os.path.join(folder, "codes.png"))
        self.assertEqual((width, height), (750, 1334))
        # The label's text, and the camera's picture below it (2x: y 280 on).
        label = sum(1 for row in rows[160:240] for px in row[20:700] if max(px[:3]) < 100)
        self.assertGreater(label, 50)
        dark = sum(1 for row in rows[280:1226] for px in row[20:730] if max(px[:3]) < 60)
        self.assertGreater(dark, 5000, "the code is in the picture")
        self.assertGreater(amber(rows, 280, 1226), 200, "the outline is over it")

    def test_the_outline_goes_when_the_code_leaves_and_the_label_stays(self):
        folder = fresh("left-view")
        scene(folder)
        trace = os.path.join(folder, "scan.camera")
        with open(trace, "w") as f:
            f.write("# camera trace\n0 back qr.png\n4 back none\n")
        done = run(folder, ["wait 6", "screenshot codes.png", "dump CodeLabel", "quit"], trace)
        self.assertClean(done)
        self.assertEqual(dumped(done.stdout, "CodeLabel"), "code 1: " + TEXT)
        _, _, rows = read_png(os.path.join(folder, "codes.png"))
        self.assertEqual(amber(rows, 280, 1226), 0, "no outline without a code")

    def test_every_kind_of_code_at_several_sizes_turns_and_places_reaches_the_script(self):
        folder = fresh("table")
        # Each picture is shown for 0.3 s of the camera's time, then until
        # the script has logged what it read; a picture read wrongly or not
        # at all fails the run at its await.
        lines = ["wait 1"]
        for name, maker, data, scale, turn, place, kind, text in CODES:
            path = code_picture(folder, name, maker, data, scale, turn, place)
            lines += ["device camera back " + path, "wait 0.3", 'await "code %d: %s" 60' % (kind, text)]
        lines += ["quit"]
        done = run(folder, lines, None, package(folder, 8191))
        self.assertClean(done)
        heard = [l for l in done.stdout.splitlines() if l.startswith("code ")]
        for name, _, _, _, _, _, kind, text in CODES:
            self.assertIn("code %d: %s" % (kind, text), heard, name)


if __name__ == "__main__":
    unittest.main()
