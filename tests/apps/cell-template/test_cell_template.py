"""A table whose cells come from their own template, end to end: the built
pavo-player runs a small project whose table (x 0..375, y 40..340, rows of
60 points stored as the project's text "60") draws each row of a script data
set with the cell template's custom view: a chip at x 10..50, y 10..50 of
the row filled with the row's colour and a label at x 60..360 with its
name; odd rows take the template's alternate background (E8F0F8). The
table's script logs each row it shows, read back through the cell's exposed
property; the log and the screenshot are checked from outside."""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "first-light"))
from png_pixels import read_png  # noqa: E402

PLAYER = os.environ["PAVO_PLAYER"]
PACKAGE = os.environ["CELL_TEMPLATE_PACKAGE"]
OUT = os.environ["CELL_TEMPLATE_OUT"]

SCALE = 2
TABLE_TOP, ROW_HEIGHT = 40, 60
WHITE, ALTERNATE = (255, 255, 255), (0xE8, 0xF0, 0xF8)
ROWS = [("Tomato", (0xFF, 0x63, 0x47)), ("Teal", (0x00, 0x80, 0x80)), ("Gold", (0xFF, 0xD7, 0x00)),
        ("Orchid", (0xDA, 0x70, 0xD6)), ("Navy", (0x00, 0x00, 0x80))]


class CellTemplateRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(OUT, "swatches")
        shutil.rmtree(cls.folder, ignore_errors=True)
        os.makedirs(cls.folder)
        cls.done = subprocess.run([PLAYER, "run", PACKAGE, "--headless", "--events",
                                   os.path.join(HERE, "events.txt"), "--data-dir",
                                   os.path.join(cls.folder, "data")],
                                  capture_output=True, text=True, timeout=300, cwd=cls.folder)
        width, height, cls.rows = read_png(os.path.join(cls.folder, "swatches.png"))
        cls.size = (width, height)

    def pixel(self, x, y):
        return self.rows[int(y * SCALE)][int(x * SCALE)][:3]

    def label_pixels(self, row):
        """The label's dark pixels of a row, as (x, y) within the label."""
        top = TABLE_TOP + ROW_HEIGHT * row
        return {(x - 60 * SCALE, y - (top + 10) * SCALE)
                for y in range((top + 10) * SCALE, (top + 50) * SCALE)
                for x in range(60 * SCALE, 360 * SCALE) if max(self.rows[y][x][:3]) < 100}

    def test_runs_cleanly(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        self.assertNotIn("LeakSanitizer", self.done.stderr)
        self.assertNotIn("Runtime Error", self.done.stderr)
        self.assertNotIn("Unable to retrieve class", self.done.stdout + self.done.stderr)

    def test_each_row_shows_its_name_through_the_cell(self):
        shown = [l for l in self.done.stdout.splitlines() if l.startswith("row ")]
        self.assertEqual(shown[:len(ROWS)], [f"row {i}: {name}" for i, (name, _) in enumerate(ROWS)])
        # Every row the table shows again is the same row.
        self.assertEqual(set(shown), {f"row {i}: {name}" for i, (name, _) in enumerate(ROWS)})

    def test_each_row_is_drawn_by_the_template(self):
        self.assertEqual(self.size, (750, 1334))
        labels = []
        for i, (name, colour) in enumerate(ROWS):
            with self.subTest(row=i, name=name):
                top = TABLE_TOP + ROW_HEIGHT * i
                # The chip, corner to corner, in the row's colour.
                for x, y in [(11, top + 11), (49, top + 49), (30, top + 30)]:
                    self.assertEqual(self.pixel(x, y), colour, (x, y))
                # Around it the row's background: white, or the alternate on odd rows.
                background = ALTERNATE if i % 2 else WHITE
                for x, y in [(5, top + 30), (30, top + 5), (30, top + 55), (365, top + 30)]:
                    self.assertEqual(self.pixel(x, y), background, (x, y))
                letters = self.label_pixels(i)
                self.assertGreater(len(letters), 150, "the label shows no text")
                labels.append(letters)
        # Each row's label shows its own text.
        for i in range(len(labels)):
            for j in range(i + 1, len(labels)):
                self.assertNotEqual(labels[i], labels[j], (ROWS[i][0], ROWS[j][0]))
        # Below the table the window's white.
        self.assertEqual(self.pixel(30, TABLE_TOP + 5 * ROW_HEIGHT + 20), WHITE)


if __name__ == "__main__":
    unittest.main()
