"""A focus change in the middle of a transfer: on a desktop the desktop tool
takes the player's focus exactly when it sends, so resigning and becoming
active again neither stop a channel nor cut the connection. A 40 MB project
whose sending is paused halfway while the player resigns and comes back is
taken whole and installed; nothing stops listening."""

import io
import os
import shutil
import socket
import struct
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
from test_serve_apps import PACKAGE, WAIT, Player, free_port  # noqa: E402

OUT = os.path.join(os.environ["SERVE_OUT"], "focus")


def frame(kind, payload=b"", tag=0, size=None):
    return struct.pack(">IIII", 1, kind, tag, len(payload) if size is None else size) + payload


def read_frame(sock):
    head = b""
    while len(head) < 16:
        chunk = sock.recv(16 - len(head))
        if not chunk:
            raise ConnectionError("the player closed the connection")
        head += chunk
    _, kind, _, size = struct.unpack(">IIII", head)
    body = b""
    while len(body) < size:
        chunk = sock.recv(size - len(body))
        if not chunk:
            raise ConnectionError("the player closed the connection")
        body += chunk
    return kind, body


def big_archive(folder, padding=40 << 20):
    """The first-light package with `padding` bytes that do not compress, zipped as the desktop tool sends it."""
    package = os.path.join(folder, "FirstLight.pavoproject")
    shutil.copytree(PACKAGE, package)
    with open(os.path.join(package, "padding.bin"), "wb") as f:
        f.write(os.urandom(padding))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for root, dirs, files in os.walk(package):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                z.write(path, os.path.relpath(path, folder))
    return out.getvalue()


class FocusChangeMidTransfer(unittest.TestCase):
    def test_resign_and_activate_halfway_cut_nothing(self):
        shutil.rmtree(OUT, ignore_errors=True)
        os.makedirs(OUT)
        archive = big_archive(OUT)
        marker = os.path.join(OUT, "refocused.png")
        events = os.path.join(OUT, "events.txt")
        with open(events, "w") as f:
            f.write("wait 5\nresign\nwait 0.5\nactivate\nscreenshot %s\ndump Refocused\nwait 120\n" % marker)
        player = Player(os.path.join(OUT, "data"), free_port(), "--events", events)
        try:
            player.wait_for("Listening on")
            with socket.create_connection(("127.0.0.1", player.port), timeout=WAIT) as sock:
                half = len(archive) // 2
                sock.sendall(frame(102, tag=2, size=len(archive)) + archive[:half])
                self.assertFalse(os.path.exists(marker), "the focus changed before half the project was sent")
                player.wait_for("Refocused:")
                sock.sendall(archive[half:] + frame(100, tag=3))
                kind, body = read_frame(sock)
                self.assertEqual(kind, 101, body)
            _, rows = player.wait_for("Installed apps: 1")
            self.assertTrue(rows[0].startswith("  FirstLight ["), rows)
            self.assertFalse([line for line in player.seen if line.startswith("Stopped listening")])
        finally:
            status = player.stop()
        self.assertEqual(status, 0, "".join(player.stderr))
        installed = os.path.join(OUT, "data", "PAVO-Projects")
        (uuid,) = [d for d in os.listdir(installed) if not d.startswith(".")]
        self.assertEqual(os.path.getsize(os.path.join(installed, uuid, uuid + ".pavoproject", "padding.bin")),
                         40 << 20)


if __name__ == "__main__":
    unittest.main()
