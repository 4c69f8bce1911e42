"""Code recognition end to end: the code reader project runs headless in the
built player; a device trace feeds the simulated back camera a picture of a
QR code made here by python3-qrcode (the picture itself as the trace, or a
camera trace that shows it and then takes it away). The camera's
"RecognizedObjects" puts "code <type>: <text>" in the label, the picture
shows the code with its amber corner brackets over it, and once the camera
sees no code any more the brackets go (0.4 s after the last report) while
the label keeps the last text."""

import os
import shutil
import subprocess
import sys
import unittest

import qrcode

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "first-light"))
from png_pixels import read_png  # noqa: E402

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


def run(folder, lines, trace):
    events = os.path.join(folder, "events.txt")
    with open(events, "w") as f:
        f.write("\n".join(lines) + "\n")
    cmd = [PLAYER, "run", os.path.join(PACKAGES, "codes.pavoproject"), "--headless", "--events", events,
           "--data-dir", os.path.join(folder, "data"), "--device-trace", trace]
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


if __name__ == "__main__":
    unittest.main()
