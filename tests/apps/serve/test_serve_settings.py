"""pavo-player serve and the player settings: the stored transfer settings
decide at start whether the USB channel listens; the settings page's
switches, tapped in the running player, stop and start it at once and the
change is stored; deleting an app removes what it stored in its
preferences; the defaults files are the user's alone. Whether the
channel listens is asked of the port itself, with a connect."""

import os
import plistlib
import shutil
import socket
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_serve_apps import Player, free_port  # noqa: E402

OUT = os.path.join(os.environ["SERVE_OUT"], "settings")

# Window points on the default phone profile (375 x 667): the bar's settings
# button, the settings page's "Enable Data Transfer" and "USB" switches, and
# a full swipe from right to left across the first app's row (its "Delete").
SETTINGS_BUTTON = (350, 42)
MAIN_SWITCH = (334, 101)
USB_SWITCH = (334, 189)
SWIPE_FIRST_ROW = (360, 104, 20, 104)


def listens(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30):
            return True
    except ConnectionRefusedError:
        return False


def preferences(data):
    return os.path.join(data, "Library", "Preferences")


def seed(data, name, values):
    os.makedirs(preferences(data), exist_ok=True)
    with open(os.path.join(preferences(data), name + ".plist"), "wb") as f:
        plistlib.dump(values, f, fmt=plistlib.FMT_BINARY)


def stored(data, name="pavo-player"):
    with open(os.path.join(preferences(data), name + ".plist"), "rb") as f:
        return plistlib.load(f)


class ServeSettings(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(OUT, ignore_errors=True)
        os.makedirs(OUT)
        self.data = os.path.join(OUT, "data")

    def script(self, *events):
        path = os.path.join(OUT, "events.txt")
        with open(path, "w") as f:
            f.write("\n".join(events) + "\n")
        return path

    def test_stored_settings_decide_whether_the_usb_channel_listens(self):
        # (stored settings, USB listening); a setting that is not stored is on.
        table = [
            ({}, True),
            ({"enableDataTransfer": 1, "dataTransferUSB": 1, "dataTransferOTA": 0}, True),
            ({"enableDataTransfer": 1, "dataTransferUSB": 0}, False),
            ({"enableDataTransfer": 0, "dataTransferUSB": 1}, False),
            ({"enableDataTransfer": 0, "dataTransferUSB": 0}, False),
        ]
        for settings, listening in table:
            with self.subTest(settings=settings):
                shutil.rmtree(self.data, ignore_errors=True)
                if settings:
                    seed(self.data, "pavo-player", settings)
                port = free_port()
                player = Player(self.data, port)
                try:
                    line, _ = player.wait_for("Transfers: ")
                    self.assertEqual(line, "Transfers: USB %s, local network off" % ("on" if listening else "off"))
                    self.assertEqual(listens(port), listening)
                    if listening:
                        self.assertIn("Listening on 127.0.0.1:%d" % port, player.seen)
                finally:
                    status = player.stop()
                self.assertEqual(status, 0, "".join(player.stderr))
                # The settings stay as stored; the missing ones are written with their defaults.
                kept = stored(self.data)
                for key in ("enableDataTransfer", "dataTransferUSB", "dataTransferOTA"):
                    self.assertEqual(kept[key], settings.get(key, 1), key)
                self.assertEqual(kept["closeAppGesture"], 5)
                mode = os.stat(os.path.join(preferences(self.data), "pavo-player.plist")).st_mode
                self.assertEqual(stat.S_IMODE(mode), 0o600)
                self.assertEqual(stat.S_IMODE(os.stat(preferences(self.data)).st_mode), 0o700)

    def test_the_settings_switches_stop_and_start_the_channel_at_once(self):
        port = free_port()
        tap = lambda point: "tap %d %d" % point  # noqa: E731
        events = self.script("wait 1", tap(SETTINGS_BUTTON), "wait 1.5", tap(MAIN_SWITCH), "wait 3",
                             tap(MAIN_SWITCH), "wait 3", tap(USB_SWITCH), "wait 3", tap(USB_SWITCH), "wait 120")
        player = Player(self.data, port, "--events", events, "--frames", os.path.join(OUT, "frames"))
        try:
            player.wait_for("Listening on 127.0.0.1:%d" % port)
            # The main switch: off stores the setting and stops the channel, on starts it again.
            player.wait_for("Stopped listening on 127.0.0.1:%d" % port)
            self.assertFalse(listens(port))
            self.assertEqual(stored(self.data)["enableDataTransfer"], 0)
            self.assertEqual(stored(self.data)["dataTransferUSB"], 1)
            player.wait_for("Listening on 127.0.0.1:%d" % port)
            self.assertTrue(listens(port))
            self.assertEqual(stored(self.data)["enableDataTransfer"], 1)
            # The USB switch alone.
            player.wait_for("Stopped listening on 127.0.0.1:%d" % port)
            self.assertFalse(listens(port))
            self.assertEqual(stored(self.data)["dataTransferUSB"], 0)
            player.wait_for("Listening on 127.0.0.1:%d" % port)
            self.assertTrue(listens(port))
        finally:
            status = player.stop()
        self.assertEqual(status, 0, "".join(player.stderr))
        self.assertEqual(stored(self.data)["dataTransferUSB"], 1)

    def test_deleting_an_app_resets_its_preferences(self):
        first = Player(self.data, free_port())
        first.wait_for("Listening on")
        first.send()
        first.wait_for("Installed apps: 1")
        self.assertEqual(first.stop(), 0, "".join(first.stderr))
        folder = os.path.join(self.data, "PAVO-Projects")
        (uuid,) = [d for d in os.listdir(folder) if not d.startswith(".")]
        # What the app stored in its own suite, and another app's suite beside it.
        seed(self.data, "pavo-player." + uuid, {"volume": 7})
        seed(self.data, "pavo-player.OTHER-APP", {"volume": 3})

        events = self.script("wait 1", "drag %d %d %d %d" % SWIPE_FIRST_ROW, "wait 120")
        player = Player(self.data, free_port(), "--events", events)
        try:
            player.wait_for("Installed apps: 1")
            player.wait_for("Installed apps: 0")
        finally:
            status = player.stop()
        self.assertEqual(status, 0, "".join(player.stderr))
        self.assertFalse(os.path.exists(os.path.join(folder, uuid)))
        self.assertFalse(os.path.exists(os.path.join(preferences(self.data), "pavo-player.%s.plist" % uuid)))
        self.assertEqual(stored(self.data, "pavo-player.OTHER-APP"), {"volume": 3})


if __name__ == "__main__":
    unittest.main()
