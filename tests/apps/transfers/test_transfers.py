"""Network transfers driven by a window's script in the built player,
headless. The script serves its documents folder over HTTP with WebDAV on and
logs the port; it fetches the folder's listing with a REST request that it
suspends at once and with a second one, and resumes the first once the second
has finished. Meanwhile this test uploads a small and a large file (one kept
in memory by the server, one streamed to a private body file) and asks for
"/finish"; both files must get the mode an ordinary new file gets."""

import http.client
import os
import re
import shutil
import stat
import subprocess
import threading
import unittest

PLAYER = os.environ["PAVO_PLAYER"]
PACKAGE = os.environ["TRANSFERS_PACKAGE"]
OUT = os.environ["TRANSFERS_OUT"]
HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = {"small.bin": 10, "large.bin": 3 * 1024 * 1024 // 2}


def put(port, name, size):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    c.request("PUT", "/" + name, body=b"u" * size)
    status = c.getresponse().status
    c.close()
    return status


class TransfersRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(OUT, "transfers")
        shutil.rmtree(cls.folder, ignore_errors=True)
        os.makedirs(cls.folder)
        cls.data = os.path.join(cls.folder, "data")
        cmd = [PLAYER, "run", PACKAGE, "--headless", "--events", os.path.join(HERE, "events.txt"),
               "--data-dir", cls.data]
        player = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                  cwd=cls.folder)
        errors = []
        reader = threading.Thread(target=lambda: errors.append(player.stderr.read()))
        reader.start()
        cls.lines, cls.statuses = [], {}
        for line in player.stdout:
            line = line.rstrip("\n")
            cls.lines.append(line)
            found = re.fullmatch(r"server: port (\d+)", line)
            if found:
                port = int(found.group(1))
                for name, size in SIZES.items():
                    cls.statuses[name] = put(port, name, size)
                c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
                c.request("GET", "/finish")
                c.getresponse().read()
                c.close()
        cls.code = player.wait(timeout=240)
        reader.join()
        player.stdout.close()
        player.stderr.close()
        cls.stderr = errors[0] if errors else ""

    def uploaded(self, name):
        for top, _, files in os.walk(self.data):
            if name in files:
                return os.path.join(top, name)
        self.fail(f"{name} is not under {self.data}")

    def test_the_run_ends_cleanly(self):
        self.assertEqual(self.code, 0, self.stderr[-3000:])
        for bad in ("Runtime Error", "AddressSanitizer", "LeakSanitizer"):
            self.assertNotIn(bad, self.stderr)

    def test_a_suspended_request_waits_until_it_is_resumed(self):
        want = ["rest: first state 1", "rest: second finished, first state 1", "rest: first resumed, state 0",
                "rest: first finished"]
        got = [line for line in self.lines if line.startswith("rest:")]
        self.assertEqual(got, want, "\n".join(self.lines) + self.stderr[-2000:])

    def test_uploads_of_every_size_get_the_ordinary_file_mode(self):
        mask = os.umask(0o022)
        os.umask(mask)
        for name, size in SIZES.items():
            self.assertEqual(self.statuses.get(name), 201, name)
            path = self.uploaded(name)
            self.assertEqual(os.path.getsize(path), size)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o666 & ~mask, name)


if __name__ == "__main__":
    unittest.main()
