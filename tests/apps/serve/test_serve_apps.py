"""pavo-player serve end to end with its apps list: a project sent with
tools/send-project shows in the listing, scripted input opens it from the
list and closes it, no channel listens while it runs, and sending it again
replaces it."""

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
SEND = os.environ["SEND_PROJECT"]
PACKAGE = os.environ["FIRST_LIGHT_PACKAGE"]
OUT = os.path.join(os.environ["SERVE_OUT"], "apps")
WAIT = 240  # a guard against a hung player, not a pace


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Player:
    """A serving player whose printed lines are read as they come."""

    def __init__(self, data, port, *extra):
        self.port = port
        self.proc = subprocess.Popen(
            [PLAYER, "serve", "--headless", "--port", str(port), "--data-dir", data,
             "--local-network", "off"] + list(extra),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.seen = []
        self.stderr = []
        threading.Thread(target=self._pump, daemon=True).start()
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
            self.seen.append(line)
            if line.startswith(prefix):
                rows = []
                if prefix.startswith("Installed apps:"):
                    for _ in range(int(line.split(":")[1])):
                        rows.append(self.lines.get(timeout=WAIT))
                return line, rows

    def send(self):
        done = subprocess.run([sys.executable, SEND, PACKAGE, "--port", str(self.port)],
                              capture_output=True, text=True, timeout=WAIT)
        assert done.returncode == 0, done.stderr

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        status = self.proc.wait(timeout=WAIT)
        self.err_reader.join(timeout=WAIT)
        return status


class ServeApps(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(OUT, ignore_errors=True)
        os.makedirs(OUT)
        self.data = os.path.join(OUT, "data")
        # Installed by a first player, so the scripted one finds it listed at start.
        first = Player(self.data, free_port())
        first.wait_for("Listening on")
        first.send()
        _, rows = first.wait_for("Installed apps: 1")
        self.assertTrue(rows[0].startswith("  FirstLight ["), rows)
        self.assertEqual(first.stop(), 0, "".join(first.stderr))

    def script(self, text):
        path = os.path.join(OUT, "events.txt")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_open_from_the_list_close_and_send_again(self):
        frames = os.path.join(OUT, "frames")
        shot = os.path.join(OUT, "running.png")
        events = self.script("open FirstLight\nwait 0.5\nscreenshot %s\nwait 5\nclose\nwait 120\n" % shot)
        player = Player(self.data, free_port(), "--events", events, "--frames", frames)
        try:
            player.wait_for("Installed apps: 1")
            # The list goes as the app starts, and the channel with it; it comes back after the close.
            player.wait_for("Stopped listening on 127.0.0.1:%d" % player.port)
            player.wait_for("Running: FirstLight")
            refused = subprocess.run([sys.executable, SEND, PACKAGE, "--port", str(player.port)],
                                     capture_output=True, text=True, timeout=WAIT)
            self.assertEqual(refused.returncode, 1)
            self.assertIn("Connection refused", refused.stderr)
            player.wait_for("Closed: FirstLight")
            player.wait_for("Listening on 127.0.0.1:%d" % player.port)
            self.assertFalse(any(l.startswith("Installed apps") for l in
                                 player.seen[player.seen.index("Running: FirstLight"):
                                             player.seen.index("Closed: FirstLight")]))
            # Sent again with the list showing: replaced at once.
            folder = os.path.join(self.data, "PAVO-Projects")
            (uuid,) = [d for d in os.listdir(folder) if not d.startswith(".")]
            marker = os.path.join(folder, uuid, "left-over")
            open(marker, "w").close()
            player.send()
            player.wait_for("Installed apps: 1")
            self.assertFalse(os.path.exists(marker))
        finally:
            status = player.stop()
        self.assertEqual(status, 0, "".join(player.stderr))
        self.assertNotIn("Sanitizer", "".join(player.stderr))
        self.assertTrue(os.path.getsize(shot) > 0)
        self.assertGreaterEqual(len([f for f in os.listdir(frames) if f.endswith(".png")]), 2)

    def test_opening_an_app_that_is_not_installed_fails_the_script(self):
        events = self.script("open NoSuchApp\n")
        player = Player(self.data, free_port(), "--events", events, "--timeout", "30")
        status = player.proc.wait(timeout=WAIT)
        player.err_reader.join(timeout=WAIT)
        self.assertEqual(status, 1)
        self.assertIn("events.txt:1: no installed app is named NoSuchApp", "".join(player.stderr))


if __name__ == "__main__":
    unittest.main()
