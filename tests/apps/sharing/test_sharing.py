"""Sharing and printing, end to end: the package's Share button hands a text
to the share sheet, whose "Save to Files" leaves it in a new folder of the
player's share folder; its Print button prints a text, which the print
dialog's "Save as PDF" leaves there as a PDF that poppler reads."""

import glob
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "first-light"))
from png_pixels import read_png  # noqa: E402

PLAYER = os.environ["PAVO_PLAYER"]
PACKAGE = os.environ["SHARING_PACKAGE"]
OUT = os.environ["SHARING_OUT"]
HERE = os.path.dirname(os.path.abspath(__file__))
SCALE = 2
SHEET = (0xF8, 0xF8, 0xF8)


class SharingRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(OUT, "sharing")
        shutil.rmtree(cls.folder, ignore_errors=True)
        os.makedirs(cls.folder)
        cls.shared = os.path.join(cls.folder, "data", "Shared")
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        cmd = [PLAYER, "run", PACKAGE, "--headless", "--events", os.path.join(HERE, "events.txt"),
               "--data-dir", os.path.join(cls.folder, "data")]
        cls.done = subprocess.run(cmd, capture_output=True, text=True, timeout=240, cwd=cls.folder, env=env)

    def pixel(self, name, x, y):
        width, height, rows = read_png(os.path.join(self.folder, name))
        self.assertEqual((width, height), (750, 1334))
        return tuple(rows[y * SCALE][x * SCALE][:3])

    def test_the_run_ends_cleanly(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-3000:])
        self.assertNotIn("Sanitizer", self.done.stderr)

    def test_the_sheet_and_the_dialog_show_over_the_app(self):
        self.assertEqual(self.pixel("sheet.png", 60, 507), SHEET)   # "Save to Files"
        self.assertEqual(self.pixel("print.png", 60, 564), SHEET)   # "Save as PDF"
        self.assertNotEqual(self.pixel("sheet.png", 60, 300), SHEET)  # the app, dimmed

    def test_the_shared_text_is_saved_in_its_own_folder(self):
        texts = glob.glob(os.path.join(self.shared, "*", "Text 1.txt"))
        self.assertEqual(len(texts), 1, self.done.stderr[-3000:])
        with open(texts[0], encoding="utf-8") as f:
            self.assertEqual(f.read(), "Shared from a script")
        self.assertIn("Shared to " + os.path.dirname(texts[0]), self.done.stderr)

    def test_the_printed_text_is_a_pdf_poppler_reads(self):
        pdfs = glob.glob(os.path.join(self.shared, "Printed *.pdf"))
        self.assertEqual(len(pdfs), 1, self.done.stderr[-3000:])
        if not shutil.which("pdftotext"):
            self.skipTest("pdftotext (poppler-utils) is not installed")
        text = subprocess.run(["pdftotext", pdfs[0], "-"], capture_output=True, text=True, check=True).stdout
        self.assertIn("Printed from a script", text)


if __name__ == "__main__":
    unittest.main()
