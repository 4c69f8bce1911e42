"""The sample's served page end to end: a serving player (on the real clock)
runs the sample installed from the desktop tool's side, its Served tab
starts the script's HTTP server on 127.0.0.1, and curl fetches the page the
script writes for the path it asks for."""

import os
import shutil
import subprocess
import sys
import unittest

PLAYER = os.environ["PAVO_PLAYER"]
SAMPLE = os.environ["FIRST_LIGHT_PACKAGE"]
OUT = os.path.join(os.environ["FIRST_LIGHT_OUT"], "served")
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
SEND = os.path.join(ROOT, "tools", "send-project", "send-project")
EVENTS = os.path.join(HERE, "served-events.txt")

sys.path.insert(0, os.path.dirname(HERE))
from serving import WAIT, Serving  # noqa: E402


class ServedPage(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(OUT, ignore_errors=True)
        os.makedirs(OUT)
        self.data = os.path.join(OUT, "data")
        first = Serving(self.data, cwd=OUT)
        first.wait_for("Listening on")
        sent = subprocess.run([sys.executable, SEND, SAMPLE, "--port", str(first.port)],
                              capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(sent.returncode, 0, sent.stderr)
        first.wait_for("Installed apps: 1")
        self.assertEqual(first.stop(), 0, "".join(first.stderr))

    def test_curl_fetches_the_page_the_script_serves(self):
        player = Serving(self.data, "--events", EVENTS, cwd=OUT)
        try:
            port = int(player.wait_for("ServedLabel: ").split(": ", 1)[1])
            page = subprocess.run(["curl", "-sS", "--max-time", "60", "-w", " %{http_code}",
                                   "http://127.0.0.1:%d/hello?from=curl" % port],
                                  capture_output=True, text=True, timeout=WAIT)
            self.assertEqual(page.returncode, 0, page.stderr)
            self.assertEqual(page.stdout,
                             "<html><body><h1>Served by First Light</h1><p>/hello?from=curl</p></body></html> 200")
        finally:
            status = player.stop()
        self.assertEqual(status, 0, "".join(player.stderr))
        self.assertNotIn("Sanitizer", "".join(player.stderr))
        self.assertNotIn("Runtime Error", "".join(player.stderr))


if __name__ == "__main__":
    unittest.main()
