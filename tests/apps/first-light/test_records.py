"""The sample's Records and Feed windows end to end, in one headless run of
the built pavo-player: the Feed window's table is fed by a REST request the
window sends to its own HTTP server on 127.0.0.1; the Records window's table
shows the records of the SQLite database the package carries (copied into
the app's documents folder), is scrolled, has a row swiped open and deleted
with its row animation, and opens the record window of another row. The log
lines the scripts write, chosen pixels of the screenshots and the stored
database afterwards are checked from outside."""

import glob
import os
import sqlite3
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from png_pixels import read_png  # noqa: E402
from player_run import SAMPLE, run_sample  # noqa: E402


SCALE = 2
WHITE = (255, 255, 255)
DELETE_RED = (0xFF, 0x3B, 0x30)
RECORD_BACKGROUND = (0xFF, 0xF3, 0xD6)


def near(got, want, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(got, want))


class RecordsRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder, cls.done = run_sample("records", "records-events.txt")
        cls.data = os.path.join(cls.folder, "data")
        cls.lines = cls.done.stdout.splitlines()
        cls.shots = {}

    def rows(self, name):
        if name not in self.shots:
            self.shots[name] = read_png(os.path.join(self.folder, name))[2]
        return self.shots[name]

    def pixel(self, name, x, y):
        return self.rows(name)[int(y * SCALE)][int(x * SCALE)][:3]

    def has_text(self, name, box):
        """Some dark pixel (text) inside the box (x0, y0, x1, y1) of points."""
        x0, y0, x1, y1 = box
        rows = self.rows(name)
        return any(max(rows[y][x][:3]) < 100
                   for y in range(y0 * SCALE, y1 * SCALE) for x in range(x0 * SCALE, x1 * SCALE))

    def test_closes_cleanly(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        self.assertNotIn("LeakSanitizer", self.done.stderr)
        self.assertNotIn("Runtime Error", self.done.stderr)

    def test_the_feed_lists_what_the_loopback_server_answered(self):
        self.assertIn("FeedLabel: feed: 3 items from the loopback server", self.lines, self.done.stdout)
        # Three rows of 56 points from y 64: the first two titles, nothing below the third.
        self.assertTrue(self.has_text("feed.png", FEED_FIRST_TITLE))
        self.assertTrue(self.has_text("feed.png", FEED_THIRD_TITLE))
        self.assertFalse(self.has_text("feed.png", FEED_BELOW))

    def test_the_table_shows_the_stored_records(self):
        self.assertIn("records: 12 loaded", self.lines, self.done.stdout)
        self.assertTrue(self.has_text("records.png", FIRST_ROW_TITLE))
        self.assertTrue(self.has_text("records.png", FIRST_ROW_DETAIL))

    def test_a_swiped_row_is_deleted_with_its_animation(self):
        # Scrolled by 100 points, the sixth record's row (Donald Knuth) lies
        # at y 184 to 228; swiped open it shows the red Delete at the edge.
        self.assertTrue(near(self.pixel("swiped.png", *DELETE_BUTTON), DELETE_RED),
                        self.pixel("swiped.png", *DELETE_BUTTON))
        # Tapped: the button goes, the row slides out to the left while the
        # rows below glide up, so its text is at the left edge only.
        self.assertTrue(near(self.pixel("deleting.png", *DELETE_BUTTON), WHITE),
                        self.pixel("deleting.png", *DELETE_BUTTON))
        self.assertTrue(self.has_text("deleting.png", LEAVING_TEXT))
        self.assertFalse(self.has_text("deleting.png", STAYING_TEXT))
        # Settled: the next record's row (Frances Allen) in its place.
        self.assertTrue(self.has_text("deleted.png", STAYING_TEXT))
        self.assertIn("RecordsLabel: records: deleted Donald Knuth, 11 left", self.lines, self.done.stdout)

    def test_the_deleted_record_is_gone_from_the_stored_database(self):
        found = glob.glob(os.path.join(self.data, "*", "records.db"))
        self.assertEqual(len(found), 1, found)
        con = sqlite3.connect(found[0])
        self.addCleanup(con.close)
        names = [r[0] for r in con.execute("SELECT name FROM records ORDER BY id")]
        self.assertEqual(len(names), 11)
        self.assertNotIn("Donald Knuth", names)
        self.assertIn("Frances Allen", names)
        # The package's own database keeps all twelve.
        packaged = sqlite3.connect(os.path.join(SAMPLE, "assets", "records.db"))
        self.addCleanup(packaged.close)
        self.assertEqual(packaged.execute("SELECT count(*) FROM records").fetchone()[0], 12)

    def test_a_tapped_row_opens_its_record(self):
        # After the deletion the row at y 250 is the seventh record's.
        self.assertIn("records: open John Backus", self.lines, self.done.stdout)
        for line in ("RecordName: John Backus", "RecordCity: City: Philadelphia", "RecordNumber: Record 8"):
            self.assertIn(line, self.lines, self.done.stdout)
        self.assertTrue(near(self.pixel("record.png", *RECORD_EMPTY), RECORD_BACKGROUND),
                        self.pixel("record.png", *RECORD_EMPTY))
        self.assertTrue(self.has_text("record.png", RECORD_NAME))


# Boxes (x0, y0, x1, y1) and points of the screen, read off the screenshots.
FEED_FIRST_TITLE = (15, 70, 95, 90)
FEED_THIRD_TITLE = (15, 158, 70, 178)
FEED_BELOW = (15, 240, 200, 300)
FIRST_ROW_TITLE = (15, 70, 125, 88)
FIRST_ROW_DETAIL = (15, 90, 60, 102)
DELETE_BUTTON = (340, 190)
LEAVING_TEXT = (0, 192, 40, 208)
STAYING_TEXT = (50, 192, 125, 208)
RECORD_EMPTY = (300, 600)
RECORD_NAME = (20, 110, 120, 130)

if __name__ == "__main__":
    unittest.main()
