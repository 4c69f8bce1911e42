"""The sample's served page end to end: a serving player (on the real clock)
runs the sample installed from the desktop tool's side, its Served tab
starts the script's HTTP server on 127.0.0.1, and curl fetches the page the
script writes for the path it asks for."""

import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import threading
import unittest

PLAYER = os.environ["PAVO_PLAYER"]
SAMPLE = os.environ["FIRST_LIGHT_PACKAGE"]
OUT = os.path.join(os.environ["FIRST_LIGHT_OUT"], "served")
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
SEND = os.path.join(ROOT, "tools", "send-project", "send-project")
EVENTS = os.path.join(HERE, "served-events.txt")
WAIT = 240  # a guard against a hung player, not a pace


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Serving:
    """A serving player whose printed lines are read as they come."""

    def __init__(self, data, *extra):
        self.port = free_port()
        self.proc = subprocess.Popen(
            [PLAYER, "serve", "--headless", "--port", str(self.port), "--data-dir", data] + list(extra),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=OUT)
        self.lines = queue.Queue()
        self.stderr = []
        self.pump = threading.Thread(target=self._pump, daemon=True)
        self.pump.start()
        self.err_reader = threading.Thread(target=lambda: self.stderr.extend(self.proc.stderr), daemon=True)
        self.err_reader.start()

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def wait_for(self, prefix):
        while True:
            line = self.lines.get(timeout=WAIT)
            if line is None:
                raise AssertionError("the player ended before printing %s; stderr: %s"
                                     % (prefix, "".join(self.stderr)))
            if line.startswith(prefix):
                return line

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        status = self.proc.wait(timeout=WAIT)
        self.err_reader.join(timeout=WAIT)
        self.pump.join(timeout=WAIT)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return status


class ServedPage(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(OUT, ignore_errors=True)
        os.makedirs(OUT)
        self.data = os.path.join(OUT, "data")
        first = Serving(self.data)
        first.wait_for("Listening on")
        sent = subprocess.run([sys.executable, SEND, SAMPLE, "--port", str(first.port)],
                              capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(sent.returncode, 0, sent.stderr)
        first.wait_for("Installed apps: 1")
        self.assertEqual(first.stop(), 0, "".join(first.stderr))

    def test_curl_fetches_the_page_the_script_serves(self):
        player = Serving(self.data, "--events", EVENTS)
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
