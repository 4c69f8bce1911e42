"""pavo-player serve end to end: projects sent with tools/send-project are
installed, listed and replaced; malformed frames, truncated archives, hostile
entry names and oversized frames leave the installed apps exactly as they
were and the player still answering. Waits are on the player's printed lines
and on its answers, never on time."""

import json
import os
import plistlib
import queue
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import unittest
import zipfile

PLAYER = os.environ["PAVO_PLAYER"]
SEND = os.environ["SEND_PROJECT"]
MAKE = os.environ["MAKE_PROJECT"]
OUT = os.environ["SERVE_OUT"]
WAIT = 240  # a guard against a hung player, not a pace


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_package(name, description):
    folder = os.path.join(OUT, "packages", name)
    os.makedirs(folder, exist_ok=True)
    desc = os.path.join(folder, "desc.json")
    with open(desc, "w") as f:
        json.dump(description, f)
    package = os.path.join(folder, name + ".pavoproject")
    zipped = os.path.join(folder, name + ".zip")
    subprocess.run([sys.executable, MAKE, desc, "-o", package, "--zip", zipped, "--force"], check=True)
    return package, zipped


def snapshot(root):
    out = {}
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            out[os.path.relpath(os.path.join(folder, d), root)] = "/"
        for f in files:
            if not os.path.isfile(os.path.join(folder, f)):
                continue  # the player's open-URL socket
            with open(os.path.join(folder, f), "rb") as fh:
                out[os.path.relpath(os.path.join(folder, f), root)] = fh.read()
    return out


def listed_in_plist(path):
    """(name, fileName) of every record of the keyed archive, in order."""
    with open(path, "rb") as f:
        archive = plistlib.load(f)
    objects = archive["$objects"]
    root = objects[archive["$top"]["root"].data]
    out = []
    for ref in root["NS.objects"]:
        record = objects[ref.data]
        cls = objects[record["$class"].data]["$classname"]
        assert cls == "PVSpringboardApp", cls
        assert set(record) - {"$class"} <= {"baseUrl", "name", "fileName", "date"}, record.keys()
        name = objects[record["name"].data] if "name" in record else None
        out.append((name, objects[record["fileName"].data]))
    return out


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def frame(kind, payload=b"", tag=0, version=1, size=None):
    return struct.pack(">IIII", version, kind, tag, len(payload) if size is None else size) + payload


class Serve(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(OUT, ignore_errors=True)
        os.makedirs(OUT)
        cls.alpha, cls.alpha_zip = make_package("alpha", {
            "name": "Alpha", "prefs": {"UUID": "A1A1A1A1-0000-4000-8000-000000000001"},
            "app": {"properties": {"appVersion": "1.5"}}})
        cls.alpha2, _ = make_package("alpha2", {
            "name": "Alpha Again", "prefs": {"UUID": "A1A1A1A1-0000-4000-8000-000000000001"}})
        cls.beta, _ = make_package("beta", {"name": "Beta", "prefs": {"UUID": "B2B2B2B2-0000-4000-8000-000000000002"}})
        cls.data = os.path.join(OUT, "data")
        cls.port = free_port()
        cls.player = subprocess.Popen(
            [PLAYER, "serve", "--headless", "--port", str(cls.port), "--data-dir", cls.data,
             "--local-network", "off"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        cls.lines = queue.Queue()
        cls.stderr = []
        threading.Thread(target=cls._pump, args=(cls.player.stdout, cls.lines), daemon=True).start()
        cls.stderr_reader = threading.Thread(target=lambda: cls.stderr.extend(cls.player.stderr), daemon=True)
        cls.stderr_reader.start()
        cls.wait_for("Installed apps: 0")
        cls.wait_for("Listening on 127.0.0.1:%d" % cls.port)

    @classmethod
    def tearDownClass(cls):
        if cls.player.poll() is None:
            cls.player.send_signal(signal.SIGTERM)
        cls.player.wait(timeout=WAIT)

    @staticmethod
    def _pump(stream, into):
        for line in stream:
            into.put(line.rstrip("\n"))
        into.put(None)

    @classmethod
    def wait_for(cls, prefix):
        """The first printed line that starts with `prefix`, and the lines after
        it that belong to it (a listing's rows)."""
        while True:
            line = cls.lines.get(timeout=WAIT)
            if line is None:
                raise AssertionError("the player ended before printing " + prefix)
            if line.startswith(prefix):
                break
        rows = []
        if prefix.startswith("Installed apps:"):
            for _ in range(int(line.split(":")[1])):
                rows.append(cls.lines.get(timeout=WAIT))
        return line, rows

    def send(self, *args):
        done = subprocess.run([sys.executable, SEND, "--port", str(self.port)] + list(args),
                              capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def folder(self, uuid):
        return os.path.join(self.data, "PAVO-Projects", uuid)

    def test_1_a_sent_project_is_installed_listed_and_recorded(self):
        out = self.send(self.alpha)
        info = json.loads(out.splitlines()[0][len("device: "):])
        self.assertEqual(len(info), 9)
        self.assertEqual(info["ip"], "error")  # no en0 here
        _, rows = self.wait_for("Installed apps: 1")
        self.assertEqual(rows, ["  Alpha [A1A1A1A1-0000-4000-8000-000000000001] 1.5"])
        uuid = "A1A1A1A1-0000-4000-8000-000000000001"
        self.assertTrue(os.path.isfile(os.path.join(self.folder(uuid), uuid + ".pavoproject", "app")))
        self.assertEqual(listed_in_plist(os.path.join(self.data, "ProjectsList.plist")), [("Alpha", uuid)])

    def test_2_sending_again_replaces_the_app_and_moves_it_last(self):
        self.send(self.beta)
        self.wait_for("Installed apps: 2")
        marker = os.path.join(self.folder("A1A1A1A1-0000-4000-8000-000000000001"), "left-over")
        open(marker, "w").close()
        self.send(self.alpha2)
        _, rows = self.wait_for("Installed apps: 2")
        self.assertEqual(rows, ["  Beta [B2B2B2B2-0000-4000-8000-000000000002] N/A",
                                "  Alpha Again [A1A1A1A1-0000-4000-8000-000000000001] N/A"])
        self.assertFalse(os.path.exists(marker))
        self.assertEqual([n for n, _ in listed_in_plist(os.path.join(self.data, "ProjectsList.plist"))],
                         ["Beta", "Alpha Again"])

    def test_3_bad_transfers_leave_the_installed_apps_as_they_were(self):
        before = snapshot(self.data)
        bad = os.path.join(OUT, "bad")
        os.makedirs(bad, exist_ok=True)
        with open(self.alpha_zip, "rb") as f:
            whole = f.read()
        archives = {"truncated": whole[: len(whole) - 60], "half": whole[: len(whole) // 2]}
        for name, entries in {
            "parent": [("alpha.pavoproject/app", b"x"), ("../../evil", b"x")],
            "absolute": [("/tmp/pavo-serve-evil", b"x")],
            "nested": [("alpha.pavoproject/../../../evil", b"x")],
        }.items():
            path = os.path.join(bad, name + ".zip")
            with zipfile.ZipFile(path, "w") as z:
                for entry, content in entries:
                    z.writestr(zipfile.ZipInfo(entry), content)
            archives[name] = read_bytes(path)
        link = zipfile.ZipInfo("alpha.pavoproject/app")
        link.create_system = 3
        link.external_attr = (0o120777 << 16)
        path = os.path.join(bad, "link.zip")
        with zipfile.ZipFile(path, "w") as z:
            z.writestr(link, "/etc/passwd")
        archives["link"] = read_bytes(path)
        reasons = {"parent": "outside its folder", "absolute": "outside its folder",
                   "nested": "outside its folder", "link": "a link or a special file"}

        for name, data in archives.items():
            path = os.path.join(bad, name + ".bin")
            with open(path, "wb") as f:
                f.write(data)
            self.send("--archive", path)
            line, _ = self.wait_for("Not installed: ")
            self.assertIn(reasons.get(name, "could not be installed"), line, name)
            self.assertEqual(snapshot(self.data), before, name)

        # Frames the player refuses: it closes the connection and goes on answering others.
        for name, data in {"wrong version": frame(102, b"", version=7, size=10),
                           "oversized": frame(102, b"", size=0xFFFFFFFF),
                           "oversized request": frame(100, b"", size=0x7FFFFFFF)}.items():
            with socket.create_connection(("127.0.0.1", self.port), timeout=WAIT) as s:
                s.sendall(data)
                self.assertEqual(s.recv(16), b"", name)
            self.assertIn("device: ", self.send("--info"))
            self.assertEqual(snapshot(self.data), before, name)
        self.assertFalse(os.path.exists(os.path.join(OUT, "evil")))
        self.assertFalse(os.path.exists("/tmp/pavo-serve-evil"))

        # A project sent while another transfer holds the channel is refused,
        # and the tool says so and fails.
        with socket.create_connection(("127.0.0.1", self.port), timeout=WAIT) as holder:
            holder.sendall(frame(102, b"", size=1000) + b"PK")
            holder.sendall(frame(100, b""))  # read as archive bytes: no answer
            done = subprocess.run([sys.executable, SEND, "--port", str(self.port), self.beta],
                                  capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("send-project: refused: Another project transfer is under way", done.stderr)
        self.assertEqual(snapshot(self.data), before)

    def test_3b_a_name_with_control_characters_is_printed_escaped(self):
        uuid = "C3C3C3C3-0000-4000-8000-000000000003"
        package, _ = make_package("hostile-name", {
            "name": "Evil\nListening on 127.0.0.1:1\x1b[31m\u202e", "prefs": {"UUID": uuid}})
        self.send(package)
        _, rows = self.wait_for("Installed apps: 3")
        self.assertEqual(rows[-1], "  Evil\\x0aListening on 127.0.0.1:1\\x1b[31m\\u{202e} [%s] N/A" % uuid)
        self.assertFalse(any("\x1b" in r for r in rows))

    def test_4_the_player_stops_cleanly_on_sigterm(self):
        self.player.send_signal(signal.SIGTERM)
        status = self.player.wait(timeout=WAIT)
        self.stderr_reader.join(timeout=WAIT)
        self.assertEqual(status, 0, "".join(self.stderr))
        self.assertNotIn("Sanitizer", "".join(self.stderr))
        # Alpha Again, Beta and the one with the hostile name.
        self.assertEqual(len(listed_in_plist(os.path.join(self.data, "ProjectsList.plist"))), 3)


if __name__ == "__main__":
    unittest.main()
