"""Beacon scanning end to end: two small projects run headless in the built
player with a beacon device trace, their labels read with the event
script's dump and their pictures checked for the labels' ink; hostile
traces end the run before it starts.

- eddystone: the scanner finds the UID beacon with the TLM frame heard just
  before it, follows its RSSI, hears the URL beacon, and loses the beacon 5 s
  after its last frame, with its first sighting.
- ibeacon: with location allowed, the region "shop" is entered, its beacon
  ranged at about a metre (near) and the region left 30 s after the beacon
  fell silent; with access withdrawn before the beacon is heard, the
  scanner stops listening and reports nothing."""

import os
import shutil
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "first-light"))
from png_pixels import read_png  # noqa: E402

PLAYER = os.environ["PAVO_PLAYER"]
PACKAGES = os.environ["BEACON_PACKAGES"]
INPUT = os.environ["BEACON_INPUT"]
OUT = os.environ["BEACON_OUT"]
WAIT = 240
BEACON = "EDD1EBEAC04E5DEFA0170BDB87539B67"


def fresh(name):
    folder = os.path.join(OUT, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def run(folder, app, events, trace):
    cmd = [PLAYER, "run", os.path.join(PACKAGES, app + ".pavoproject"), "--headless",
           "--events", os.path.join(INPUT, events), "--data-dir", os.path.join(folder, "data"),
           "--device-trace", os.path.join(INPUT, trace)]
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="", PAVO_GPSD="off")
    return subprocess.run(cmd, capture_output=True, text=True, timeout=WAIT, env=env, cwd=folder)


def dumps(stdout, *names):
    """Each dump of the named labels, in the order the script asked for them."""
    lines = stdout.splitlines()
    found = {name: [l[len(name) + 2:] for l in lines if l.startswith(name + ": ")] for name in names}
    count = min(len(v) for v in found.values())
    return [[found[name][i] for name in names] for i in range(count)]


class Checks:
    def assertClean(self, done):
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotIn("Runtime Error", done.stderr)
        self.assertNotIn("LeakSanitizer", done.stderr)

    def assertInked(self, picture, rows_in_points):
        """Dark text in each label's band (labels at y 80 + 50 i, 40 high, 2x)."""
        width, height, rows = read_png(picture)
        self.assertEqual((width, height), (750, 1334))
        for top in rows_in_points:
            band = rows[2 * top:2 * (top + 40)]
            dark = sum(1 for row in band for px in row[20:700] if max(px[:3]) < 100)
            self.assertGreater(dark, 50, (picture, top))


class EddystoneRun(Checks, unittest.TestCase):
    def test_found_with_telemetry_updated_and_lost_with_the_first_sighting(self):
        folder = fresh("eddystone")
        done = run(folder, "eddystone", "eddystone-events.txt", "eddystone.beacons")
        self.assertClean(done)
        labels = ("FoundLabel", "TelemetryLabel", "UpdateLabel", "UrlLabel", "LostLabel")
        heard = ["found " + BEACON, "battery 3000 mV, 21.5 C", "update rssi -64", "url https://example.com/"]
        self.assertEqual(dumps(done.stdout, *labels), [heard + ["-"], heard + ["lost " + BEACON + " rssi -58"]])
        self.assertInked(os.path.join(folder, "eddystone.png"), (80, 130, 180, 230, 280))


class IBeaconRun(Checks, unittest.TestCase):
    labels = ("AuthLabel", "RegionLabel", "RangeLabel", "EventsLabel")

    def test_the_region_is_entered_ranged_and_left(self):
        folder = fresh("ibeacon")
        done = run(folder, "ibeacon", "ibeacon-events.txt", "ibeacon.beacons")
        self.assertClean(done)
        self.assertEqual(dumps(done.stdout, *self.labels), [
            ["authorization 4", "state 1 shop major 1", "ranged 1: 1.7 proximity 2 rssi -62", "enter shop; "],
            ["authorization 4", "state 2 shop major 1", "ranged 0", "enter shop; exit shop; "],
        ])
        self.assertInked(os.path.join(folder, "inside.png"), (80, 130, 180, 230))
        self.assertInked(os.path.join(folder, "outside.png"), (80, 130, 180, 230))

    def test_withdrawn_location_stops_listening(self):
        folder = fresh("ibeacon-denied")
        done = run(folder, "ibeacon", "ibeacon-denied-events.txt", "ibeacon.beacons")
        self.assertClean(done)
        self.assertEqual(dumps(done.stdout, *self.labels), [["authorization 2", "-", "-", "-"]])
        self.assertInked(os.path.join(folder, "denied.png"), (80,))


class HostileTraceRun(unittest.TestCase):
    """A trace that would hang the player or take gigabytes ends the run before
    it starts, soon, with the file and line on stderr; the player's peak
    resident size stays near what a run needs anyway."""

    PEAK_KB = 600 * 1024

    def refused(self, folder, trace):
        """The run's status, stderr and peak resident size (kB); killed after a minute."""
        cmd = [PLAYER, "run", os.path.join(PACKAGES, "eddystone.pavoproject"), "--headless",
               "--data-dir", os.path.join(folder, "data"), "--device-trace", trace]
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="", PAVO_GPSD="off")
        child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env,
                                 cwd=folder)
        timer = threading.Timer(60, child.kill)
        timer.start()
        try:
            stderr = child.stderr.read()
            _, status, usage = os.wait4(child.pid, 0)
        finally:
            timer.cancel()
            child.stderr.close()
        return status, stderr, usage.ru_maxrss

    def test_hostile_traces_are_refused_with_their_line(self):
        folder = fresh("hostile")
        fifo = os.path.join(folder, "walk.beacons")
        os.mkfifo(fifo)
        repeat = os.path.join(folder, "repeat.beacons")
        with open(repeat, "w") as f:
            f.write("0 ibeacon AA:BB:CC:DD:EE:FF uuid=E2C56DB5-DFFB-48D2-B060-D0F5A71096E0 major=1 minor=2"
                    " every=0.01 count=100000\n")
        crowded = os.path.join(folder, "crowded.gpx")
        with open(crowded, "w") as f:
            f.write("<gpx>\n<wpt lat=\"1\" lon=\"2\"" + "".join(" a%d=\"\"" % i for i in range(20000)) +
                    "/>\n</gpx>\n")
        cases = [
            (fifo, 'The device trace "%s" is not a regular file.' % fifo),
            (repeat, 'Device trace "%s": line 1: count must be a number from 1 to 1000' % repeat),
            (crowded, 'Device trace "%s": line 2: an element has more than 64 attributes' % crowded),
        ]
        for trace, said in cases:
            with self.subTest(trace=os.path.basename(trace)):
                status, stderr, peak = self.refused(folder, trace)
                self.assertNotEqual(status, 0)
                self.assertIn(said, stderr)
                self.assertLess(peak, self.PEAK_KB)


if __name__ == "__main__":
    unittest.main()
