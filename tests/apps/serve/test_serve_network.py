"""pavo-player serve over the local network: found with avahi-browse, a
project sent as a "<name>.102" resource with tools/send-project is installed
under that name, a hostile archive leaves the apps as they were, and the
loopback channel keeps answering. Runs beside the private avahi daemon of
tests/net/avahi_namespace.py (the serve_network_tests entry); elsewhere it
skips."""

import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
from test_serve_apps import Player as ServingPlayer, free_port  # noqa: E402
from test_serve_focus import big_archive  # noqa: E402

PLAYER = os.environ["PAVO_PLAYER"]
SEND = os.environ["SEND_PROJECT"]
PACKAGE = os.environ.get("FIRST_LIGHT_PACKAGE", "")
OUT = os.path.join(os.environ["SERVE_OUT"], "network")


@unittest.skipUnless(os.environ.get("PAVO_AVAHI_NAMESPACE"), "needs tests/net/avahi_namespace.py")
class ServeOverLocalNetwork(unittest.TestCase):
    def setUp(self):
        if not os.path.isdir(PACKAGE):
            self.skipTest("the first-light example is not built")
        shutil.rmtree(OUT, ignore_errors=True)
        os.makedirs(OUT)
        self.data = os.path.join(OUT, "data")
        self.port = free_port()
        self.player = ServingPlayer(self.data, self.port, "--local-network", "127.0.0.1")

    def tearDown(self):
        self.player.stop()

    def send(self, *args):
        return subprocess.run([sys.executable, SEND, "--local-network", "--timeout", "60"] + list(args),
                              capture_output=True, text=True, timeout=240)

    def test_found_sent_installed_and_hostile_archives_refused(self):
        self.player.wait_for("Local network: advertised as")
        done = self.send(PACKAGE, "--name", "first-light")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("answer: delivered", done.stdout)
        self.assertIn('"device-name"', done.stdout)
        self.player.wait_for("Installed apps: 1")
        installed = os.path.join(self.data, "PAVO-Projects", "first-light", "first-light.pavoproject")
        self.assertTrue(os.path.isdir(installed), installed)

        hostile = os.path.join(OUT, "hostile.zip")
        with zipfile.ZipFile(hostile, "w") as z:
            z.writestr("../evil", b"x")
        before = sorted(os.listdir(os.path.join(self.data, "PAVO-Projects")))
        done = self.send("--archive", hostile, "--name", "first-light")
        self.assertIn("answer: delivered", done.stdout)
        self.player.wait_for("Not installed:")
        self.assertEqual(sorted(os.listdir(os.path.join(self.data, "PAVO-Projects"))), before)
        self.assertTrue(os.path.isdir(installed))
        self.assertFalse(os.path.exists(os.path.join(self.data, "PAVO-Projects", "evil")))

        # The loopback channel still answers.
        info = subprocess.run([sys.executable, SEND, "--info", "--port", str(self.port)],
                              capture_output=True, text=True, timeout=240)
        self.assertEqual(info.returncode, 0, info.stderr)


# The bar's settings button and the settings' WiFi switch on the default phone profile (375 x 667 points).
SETTINGS_BUTTON = (350, 42)
WIFI_SWITCH = (334, 145)


def resource(peer, name, size):
    """The header of a resource of `size` bytes on the local network's transfer."""
    peer, name = peer.encode(), name.encode()
    return (b"PVR1" + struct.pack(">H", len(peer)) + peer + struct.pack(">H", len(name)) + name
            + struct.pack(">Q", size))


@unittest.skipUnless(os.environ.get("PAVO_AVAHI_NAMESPACE"), "needs tests/net/avahi_namespace.py")
class SwitchedOffMidTransfer(unittest.TestCase):
    """The settings' WiFi switch turned off while a project comes over the
    local network: the port closes at once, but the project comes in whole, is
    answered as delivered and installed."""

    def test_the_project_under_way_is_answered_and_installed(self):
        out = os.path.join(os.environ["SERVE_OUT"], "network-off")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        # 4 MB that do not compress: half of it keeps the transfer above its minimum rate while it waits.
        archive = big_archive(out, 4 << 20)
        marker = os.path.join(out, "switched-off.png")
        events = os.path.join(out, "events.txt")
        with open(events, "w") as f:
            f.write("wait 1\ntap %d %d\nwait 10\ntap %d %d\nscreenshot %s\nwait 120\n"
                    % (SETTINGS_BUTTON + WIFI_SWITCH + (marker,)))
        player = ServingPlayer(os.path.join(out, "data"), free_port(), "--local-network", "127.0.0.1",
                               "--events", events)
        try:
            line, _ = player.wait_for("Local network: resources on port")
            port = int(line.rsplit(" ", 1)[1])
            player.wait_for("Local network: advertised as")
            with socket.create_connection(("127.0.0.1", port), timeout=120) as sock:
                half = len(archive) // 2
                sock.sendall(resource("Mac", "FirstLight.102", len(archive)) + archive[:half])
                self.assertFalse(os.path.exists(marker), "switched off before half the project was sent")
                player.wait_for("Local network: stopped")
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", port), timeout=120).close()
                sock.sendall(archive[half:])
                self.assertEqual(sock.recv(1), b"\0", "answered as delivered")
                self.assertEqual(sock.recv(1), b"", "then closed by the player")
            _, rows = player.wait_for("Installed apps: 1")
            self.assertTrue(rows[0].startswith("  FirstLight ["), rows)
        finally:
            status = player.stop()
        self.assertEqual(status, 0, "".join(player.stderr))
        self.assertNotIn("Sanitizer", "".join(player.stderr))
        installed = os.path.join(out, "data", "PAVO-Projects", "FirstLight", "FirstLight.pavoproject")
        self.assertEqual(os.path.getsize(os.path.join(installed, "padding.bin")), 4 << 20)


@unittest.skipUnless(os.environ.get("PAVO_AVAHI_NAMESPACE"), "needs tests/net/avahi_namespace.py")
class EndingWithTheSettingsOpen(unittest.TestCase):
    """A scripted quit, SIGTERM and SIGINT end serve with status 0 while the
    Settings screen shows and the local network channel is advertised: the
    channel and its avahi group go before the avahi connection does, and
    tearing the screens down at exit switches no channel on again."""

    def test_every_way_of_ending_exits_cleanly(self):
        for how in ("quit", "SIGTERM", "SIGINT"):
            with self.subTest(how=how):
                out = os.path.join(os.environ["SERVE_OUT"], "network-ending", how)
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                shot = os.path.join(out, "settings.png")
                events = os.path.join(out, "events.txt")
                with open(events, "w") as f:
                    f.write("wait 1\ntap %d %d\nwait 1.5\nscreenshot %s\ndump SettingsShown\n%s\n"
                            % (SETTINGS_BUTTON + (shot, "quit" if how == "quit" else "wait 120")))
                player = ServingPlayer(os.path.join(out, "data"), free_port(), "--local-network", "127.0.0.1",
                                       "--events", events)
                player.wait_for("Local network: advertised as")
                player.wait_for("SettingsShown:")
                # Still advertised with the settings showing.
                found = subprocess.run(["avahi-browse", "-rtp", "_pavo-player._tcp"], capture_output=True,
                                       text=True, timeout=120).stdout
                self.assertTrue([line for line in found.splitlines() if line.startswith("=")], found)
                if how != "quit":
                    player.proc.send_signal(getattr(signal, how))
                status = player.proc.wait(timeout=240)
                player.err_reader.join(timeout=240)
                stderr = "".join(player.stderr)
                self.assertEqual(status, 0, stderr)
                self.assertNotIn("Sanitizer", stderr)
                self.assertTrue(os.path.getsize(shot) > 0)


if __name__ == "__main__":
    unittest.main()
