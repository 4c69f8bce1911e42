"""The player's transfer alert is seen and answered: an archive that cannot
be installed brings the "Communication Error" alert in its own window above
the apps list; the screenshot shows it over the list (which it dims), a tap
on its button takes it away, and the next screenshot shows the list alone."""

import os
import shutil
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "first-light"))
from png_pixels import read_png  # noqa: E402
from test_serve_apps import SEND, WAIT, Player, free_port  # noqa: E402

OUT = os.path.join(os.environ["SERVE_OUT"], "alerts")

# The alert's one button, on the default phone profile (375 x 667 points).
OK_BUTTON = (187, 372)


class TransferAlert(unittest.TestCase):
    def test_seen_over_the_list_and_tapped_away(self):
        shutil.rmtree(OUT, ignore_errors=True)
        os.makedirs(OUT)
        hostile = os.path.join(OUT, "hostile.zip")
        with zipfile.ZipFile(hostile, "w") as z:
            z.writestr("../evil", b"x")
        shown, gone = os.path.join(OUT, "transfer-alert.png"), os.path.join(OUT, "answered.png")
        events = os.path.join(OUT, "events.txt")
        with open(events, "w") as f:
            f.write("dump Started\nwait 4\nscreenshot %s\ntap %d %d\nwait 1\nscreenshot %s\ndump Done\nwait 120\n"
                    % ((shown,) + OK_BUTTON + (gone,)))
        player = Player(os.path.join(OUT, "data"), free_port(), "--events", events)
        try:
            player.wait_for("Started:")
            done = subprocess.run([sys.executable, SEND, "--archive", hostile, "--port", str(player.port)],
                                  capture_output=True, text=True, timeout=WAIT)
            self.assertEqual(done.returncode, 0, done.stderr)
            player.wait_for("Not installed:")
            self.assertFalse(os.path.exists(shown), "the screenshot came before the alert")
            player.wait_for("Done:")
        finally:
            status = player.stop()
        self.assertEqual(status, 0, "".join(player.stderr))
        width, height, with_alert = read_png(shown)
        _, _, answered = read_png(gone)
        x, y = width // 10, height * 9 // 10
        self.assertLess(sum(with_alert[y][x][:3]), 3 * 200, with_alert[y][x])
        self.assertGreater(sum(answered[y][x][:3]), 3 * 240, answered[y][x])


if __name__ == "__main__":
    unittest.main()
