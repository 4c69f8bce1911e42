"""The device services end to end: small projects run headless in the built
player, their labels read with the event script's dump and their pictures
checked for the labels' ink.

- facts: Show reads the device's model, and the carrier and first call that
  event-script device lines gave the device hub.
- security: Store shows the SHA-256 of "abc" and stores a keychain password,
  then reads it back; another app (another project UUID) reads none of it
  from the same keychain. Without a session bus the keychain is the data
  folder's private file, with one warning; on a private session bus with an
  unlocked keyring it is the Secret Service, with no file and no warning.
- bluetooth: Decode reads a heart-rate measurement, names a service and a
  characteristic, and reads an Eddystone URL frame.
- heart: a Bluetooth central data set fed by a device trace of two
  peripherals connects only to the one its ShouldConnect takes and shows the
  heart rates that peripheral notifies.
- motion: a motion data set fed by a CSV trace (--device-trace) shows the
  latest acceleration, steps and activity until Stop, and nothing after;
  with the motion permission refused, the pedometer and the activity show
  zeros, no failure is reported and the accelerometer runs on; a bad trace row ends the run before it
  starts, naming the file and line.
- contacts: Save adds a person to the address book and Event an event to the
  default calendar; the device adds a vCard file and a calendar file made by
  Python's vobject and icalendar; Count and List see them, and the peers read
  back the files the app wrote. Files the device is given before the app
  opens its stores are there when it does. Refused, the address book saves
  nothing.
- location: a location data set and a map following the user, fed by a GPX
  or an NMEA device trace; the labels show the last fix's latitude (from
  the data set's "NewValue") and longitude (from the map's user location)."""

import ctypes
import datetime
import json
import os
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "first-light"))
from png_pixels import read_png  # noqa: E402

PLAYER = os.environ["PAVO_PLAYER"]
PACKAGES = os.environ["DEVICE_PACKAGES"]
EVENTS = os.environ["DEVICE_EVENTS"]
OUT = os.environ["DEVICE_OUT"]
WAIT = 240
# From a signal to the player's exit, the sanitizers' leak check included.
STOP_BOUND = 20


def fresh(name):
    folder = os.path.join(OUT, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def run(folder, app, events, data, env=None, wrap=(), extra=()):
    cmd = list(wrap) + [PLAYER, "run", os.path.join(PACKAGES, app + ".pavoproject"), "--headless",
                        "--events", os.path.join(EVENTS, events), "--data-dir", data] + list(extra)
    return subprocess.run(cmd, capture_output=True, text=True, timeout=WAIT, env=env, cwd=folder)


def no_bus():
    return dict(os.environ, DBUS_SESSION_BUS_ADDRESS="")


def dumped(stdout, *names):
    """The dump lines of the named labels, in the order asked."""
    lines = stdout.splitlines()
    out = []
    for name in names:
        found = [l[len(name) + 2:] for l in lines if l.startswith(name + ": ")]
        out.append(found[-1] if found else None)
    return out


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


class FactsRun(Checks, unittest.TestCase):
    def test_the_model_and_the_carrier_the_device_lines_gave(self):
        folder = fresh("facts")
        done = run(folder, "facts", "facts-events.txt", os.path.join(folder, "data"), env=no_bus())
        self.assertClean(done)
        self.assertEqual(dumped(done.stdout, "ModelLabel", "CarrierLabel", "NetworkLabel", "CallLabel"),
                         ["model: Simulator", "carrier: Kestrel", "network code: 05", "call: CTCallStateIncoming"])
        self.assertInked(os.path.join(folder, "facts.png"), (80, 130, 180, 230))


class SecurityRun(Checks, unittest.TestCase):
    def both(self, folder, env, wrap=()):
        data = os.path.join(folder, "data")
        first = run(folder, "security", "security-events.txt", data, env=env, wrap=wrap)
        second = run(folder, "security-other", "security-other-events.txt", data, env=env, wrap=wrap)
        self.assertClean(first)
        self.assertClean(second)
        self.assertEqual(dumped(first.stdout, "DigestLabel", "StoredLabel", "PasswordLabel"),
                         ["ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                          "stored: true", "password: s3cret"])
        # Another app, the same keychain: none of the first app's items.
        self.assertEqual(dumped(second.stdout, "PasswordLabel"), ["password: null"])
        self.assertInked(os.path.join(folder, "security.png"), (80, 130, 180))
        return data, first, second

    def test_without_a_keyring_the_items_are_a_private_file(self):
        folder = fresh("security-file")
        data, first, second = self.both(folder, no_bus())
        keychain = os.path.join(data, "keychain", "Keychain.plist")
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(keychain)).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(keychain).st_mode), 0o600)
        for done in (first, second):
            warnings = [l for l in done.stderr.splitlines() if "are not encrypted" in l]
            self.assertEqual(len(warnings), 1, done.stderr)
            self.assertIn(keychain, warnings[0])
            # The player itself never prints the secret (the app's own label does).
            self.assertNotIn("s3cret", done.stderr)

    def test_with_an_unlocked_keyring_the_items_are_the_secret_service(self):
        if not shutil.which("dbus-run-session") or not shutil.which("gnome-keyring-daemon"):
            self.skipTest("needs dbus-run-session and gnome-keyring-daemon (scripts/setup installs them)")
        folder = fresh("security-keyring")
        for sub in ("home", "share", "runtime"):
            os.makedirs(os.path.join(folder, sub), mode=0o700)
        env = dict(os.environ, HOME=os.path.join(folder, "home"), XDG_DATA_HOME=os.path.join(folder, "share"),
                   XDG_RUNTIME_DIR=os.path.join(folder, "runtime"))
        # A private bus and keyring for each run, unlocked with a throw-away
        # password; both runs share the keyring's folder. The player gives a
        # keyring 1.5 s to answer before it keeps to the private file, which a
        # daemon still starting on a loaded machine can miss: the wrapper
        # waits for the daemon's name and its first answer (up to a minute)
        # before the player starts.
        ready = ("gdbus wait --session --timeout 60 org.freedesktop.secrets && "
                 "gdbus call --session --timeout 60 --dest org.freedesktop.secrets "
                 "--object-path /org/freedesktop/secrets --method org.freedesktop.Secret.Service.ReadAlias default")
        wrap = ["dbus-run-session", "--", "sh", "-c",
                "printf %s throwaway-test-password | gnome-keyring-daemon --unlock --components=secrets"
                " >/dev/null && " + ready + " >/dev/null && exec \"$@\"", "sh"]
        data, first, second = self.both(folder, env, wrap)
        self.assertFalse(os.path.exists(os.path.join(data, "keychain")))
        for done in (first, second):
            self.assertNotIn("are not encrypted", done.stderr)
        self.assertTrue(os.path.exists(os.path.join(folder, "share", "keyrings")))


class BluetoothRun(Checks, unittest.TestCase):
    def test_a_heart_rate_value_and_registered_names(self):
        folder = fresh("bluetooth")
        done = run(folder, "bluetooth", "bluetooth-events.txt", os.path.join(folder, "data"), env=no_bus())
        self.assertClean(done)
        self.assertEqual(dumped(done.stdout, "RateLabel", "ServiceLabel", "CharacteristicLabel", "UrlLabel"),
                         ["heart rate: 300", "service: Heart Rate", "characteristic: Battery Level",
                          "url: https://example.com/"])
        self.assertInked(os.path.join(folder, "bluetooth.png"), (80, 130, 180, 230))


class HeartRun(Checks, unittest.TestCase):
    def test_a_scanned_belt_notifies_its_rate_and_the_other_device_is_refused(self):
        folder = fresh("heart")
        # The simulated radio, whatever adapter this machine has.
        done = run(folder, "heart", "heart-events.txt", os.path.join(folder, "data"),
                   env=dict(no_bus(), PAVO_BLUETOOTH="simulated"),
                   extra=["--device-trace", os.path.join(EVENTS, "heart.bttrace")])
        self.assertClean(done)
        # The scale is asked about and refused, so its 200 never shows.
        self.assertEqual(dumped(done.stdout, "RateLabel", "DeviceLabel", "AskedLabel"),
                         ["heart rate: 80", "Pulse / Heart Rate Measurement", "asked: Scale Pulse"])
        self.assertIn("heart rate: 72", done.stdout)
        self.assertNotIn("heart rate: 200", done.stdout)
        self.assertInked(os.path.join(folder, "heart.png"), (80, 130, 180))


PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform")


def peer(kind, mode, path):
    script = os.path.join(PEERS, kind)
    done = subprocess.run(["/usr/bin/python3", script, mode, path], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(done.stdout + done.stderr)
    return [json.loads(line) for line in done.stdout.splitlines() if line.strip()]


class ContactsRun(Checks, unittest.TestCase):
    def test_a_person_and_an_event_saved_and_the_devices_files_read(self):
        folder = fresh("contacts")
        data = os.path.join(folder, "data")
        peer("contacts/vcard_peer.py", "write", os.path.join(folder, "incoming.vcf"))
        peer("calendars/ical_peer.py", "write", os.path.join(folder, "incoming.ics"))
        done = run(folder, "contacts", "contacts-events.txt", data, env=no_bus())
        self.assertClean(done)
        self.assertEqual(dumped(done.stdout, "SavedLabel", "EventLabel", "CountLabel", "CalendarLabel",
                                "OccurrencesLabel"),
                         ["saved: true", "event: true", "people: 3", "calendars: 2", "occurrences: 4"])
        self.assertInked(os.path.join(folder, "contacts.png"), (80, 130, 180, 230, 280))
        # Each use of the shared address book says so in the system log.
        self.assertIn("shared called", done.stderr)
        # What the app wrote, as the peers read it.
        cards = [c for f in sorted(os.listdir(os.path.join(data, "Contacts"))) if f.endswith(".vcf")
                 for c in peer("contacts/vcard_peer.py", "read", os.path.join(data, "Contacts", f))]
        ada = [c for c in cards if c["fn"] == "Ada Lovelace" and c["uid"]]
        self.assertEqual(len(cards), 3, cards)
        self.assertTrue(any(c["emails"] == [["ada@example.org", ["work", "internet"]]] or
                            c["emails"] == [["ada@example.org", ["internet", "work"]]] for c in ada), cards)
        events = [e for f in sorted(os.listdir(os.path.join(data, "Calendars"))) if f.endswith(".ics")
                  for e in peer("calendars/ical_peer.py", "read", os.path.join(data, "Calendars", f))
                  if e.get("kind") == "VEVENT"]
        launch = [e for e in events if e["summary"] == "Launch review"]
        self.assertEqual(len(launch), 1, events)
        self.assertEqual(datetime.datetime.fromisoformat(launch[0]["start"]).timestamp(), 1790000000)
        self.assertTrue(any(e["rrule"] == "FREQ=WEEKLY;COUNT=4" for e in events), events)

    def test_files_given_before_the_app_opens_its_stores_are_kept(self):
        folder = fresh("contacts-early")
        data = os.path.join(folder, "data")
        peer("contacts/vcard_peer.py", "write", os.path.join(folder, "incoming.vcf"))
        peer("calendars/ical_peer.py", "write", os.path.join(folder, "incoming.ics"))
        done = run(folder, "contacts", "contacts-early-events.txt", data, env=no_bus())
        self.assertClean(done)
        self.assertEqual(dumped(done.stdout, "CountLabel", "CalendarLabel"), ["people: 2", "calendars: 1"])

    def test_refused_the_address_book_saves_nothing(self):
        folder = fresh("contacts-denied")
        data = os.path.join(folder, "data")
        done = run(folder, "contacts", "contacts-denied-events.txt", data, env=no_bus())
        self.assertClean(done)
        self.assertEqual(dumped(done.stdout, "SavedLabel", "CountLabel"), ["saved: false", "people: 0"])
        contacts = os.path.join(data, "Contacts")
        self.assertEqual([f for f in os.listdir(contacts) if f.endswith(".vcf")] if os.path.isdir(contacts) else [],
                         [])
class LocationRun(Checks, unittest.TestCase):
    def walk(self, name, trace):
        folder = fresh(name)
        # No gpsd: positions come from the trace through the device hub.
        env = dict(no_bus(), PAVO_GPSD="off")
        done = run(folder, "location", "location-events.txt", os.path.join(folder, "data"), env=env,
                   extra=["--device-trace", os.path.join(EVENTS, trace)])
        self.assertClean(done)
        self.assertNotIn("gpsd", done.stderr)
        self.assertInked(os.path.join(folder, "location.png"), (80, 130))
        return dumped(done.stdout, "HereLabel", "MapLabel")

    def test_a_gpx_walk_reaches_the_data_set_and_the_map(self):
        self.assertEqual(self.walk("location-gpx", "location-walk.gpx"),
                         ["latitude: -41.285", "map longitude: 174.778"])

    def test_an_nmea_log_reaches_the_data_set_and_the_map(self):
        self.assertEqual(self.walk("location-nmea", "location-walk.nmea"),
                         ["latitude: 48.8585", "map longitude: 2.29467"])

    def test_a_refused_location_shows_one_alert_and_a_tap_answers_it(self):
        # Refused before the app starts its updates: its settings alert shows
        # over the app (dimming it), and one tap on "Cancel" takes it away.
        # The map and the data set both start location updates, yet the
        # refusal shows a single alert. Run from the apps list of a serving
        # player, so the device line comes first.
        folder = fresh("location-refused")
        tools = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools")
        with open(os.path.join(EVENTS, "location.json")) as f:
            description = json.load(f)
        description["name"] = "WhereAmI"
        description["vmcode"] = os.path.join(PACKAGES, "location.program.json")
        with open(os.path.join(folder, "where.json"), "w") as f:
            json.dump(description, f)
        subprocess.run([sys.executable, os.path.join(tools, "make-project", "make-project"), "where.json",
                        "-o", "WhereAmI.pavoproject", "--force"], cwd=folder, check=True)
        shown, answered = os.path.join(folder, "refused.png"), os.path.join(folder, "answered.png")
        events = os.path.join(folder, "events.txt")
        with open(events, "w") as f:
            f.write("dump Started\nwait 4\ndevice status location denied\nopen WhereAmI\nwait 2\n"
                    "screenshot %s\ntap 120 378\nwait 1\nscreenshot %s\nquit\n" % (shown, answered))
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        player = subprocess.Popen([PLAYER, "serve", "--headless", "--port", str(port), "--local-network", "off",
                                   "--data-dir", os.path.join(folder, "data"), "--events", events],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                  env=dict(no_bus(), PAVO_GPSD="off"), cwd=folder)
        try:
            self.assertTrue(player.stdout.readline().startswith("Installed apps: 0"))
            for line in player.stdout:
                if line.startswith("Started:"):
                    break
            sent = subprocess.run([sys.executable, os.path.join(tools, "send-project", "send-project"),
                                   os.path.join(folder, "WhereAmI.pavoproject"), "--port", str(port)],
                                  capture_output=True, text=True, timeout=WAIT)
            self.assertEqual(sent.returncode, 0, sent.stderr)
            out, err = player.communicate(timeout=WAIT)
        finally:
            if player.poll() is None:
                player.kill()
        self.assertEqual(player.returncode, 0, err)
        self.assertIn("Running: WhereAmI", out)
        _, _, refused = read_png(shown)
        _, _, after = read_png(answered)
        x, y = 40, 1250
        # White under one dimming layer is about 153; two stacked alerts dim it to about 92.
        self.assertTrue(3 * 130 < sum(refused[y][x][:3]) < 3 * 180, refused[y][x])
        self.assertGreater(sum(after[y][x][:3]), 3 * 240, after[y][x])

    def test_two_runs_of_one_script_print_the_same_lines(self):
        for trace in ("location-walk.gpx", "location-walk.nmea"):
            runs = []
            for _ in range(2):
                folder = fresh("location-again")
                done = run(folder, "location", "location-events.txt", os.path.join(folder, "data"),
                           env=dict(no_bus(), PAVO_GPSD="off"), extra=["--device-trace", os.path.join(EVENTS, trace)])
                self.assertClean(done)
                runs.append(done.stdout.splitlines())
            self.assertEqual(runs[0], runs[1], trace)
            # The fixes carry the trace's own times (both walks are on 1 March 2020).
            times = [l for l in runs[0] if l.startswith("at: ")]
            self.assertTrue(times, runs[0])
            self.assertIn("2020-03-01", times[-1], trace)

    def test_a_bad_trace_ends_the_run_naming_the_line(self):
        folder = fresh("location-bad")
        bad = os.path.join(folder, "bad.nmea")
        with open(bad, "w") as f:
            f.write("$GPGGA,081500.00,4851.5040,N,00217.6700,E,1,08,1.2,35.5,M,47.0,M,,*57\n$GPGGA,1*00\n")
        done = run(folder, "location", "location-events.txt", os.path.join(folder, "data"),
                   env=dict(no_bus(), PAVO_GPSD="off"), extra=["--device-trace", bad])
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("line 2: checksum 00 does not match", done.stderr)



class MotionRun(Checks, unittest.TestCase):
    def test_a_trace_feeds_the_values_until_stop(self):
        folder = fresh("motion")
        done = run(folder, "motion", "motion-events.txt", os.path.join(folder, "data"), env=no_bus(),
                   extra=["--device-trace", os.path.join(EVENTS, "motion.csv")])
        self.assertClean(done)
        labels = ("AccelLabel", "StepsLabel", "ActivityLabel", "StateLabel")
        running = ["x: 0.25 y: -0.5 z: -0.75", "steps: 10", "walking: true", "running"]
        lines = done.stdout.splitlines()
        first = [l for l in lines if l.startswith("StateLabel: ")][0]
        self.assertEqual(first, "StateLabel: running")
        # After Stop a new sample changes nothing.
        self.assertEqual(dumped(done.stdout, *labels), running[:3] + ["finished"])
        self.assertInked(os.path.join(folder, "motion.png"), (80, 130, 180, 230))

    def test_a_refused_permission_shows_zeros_and_the_accelerometer_runs_on(self):
        folder = fresh("motion-denied")
        done = run(folder, "motion", "motion-denied-events.txt", os.path.join(folder, "data"), env=no_bus())
        self.assertClean(done)
        labels = dumped(done.stdout, "AccelLabel", "StepsLabel", "ActivityLabel", "StateLabel")
        # No failure is reported: the refused sources show their zero form.
        self.assertEqual(labels, ["x: 0.5 y: 0 z: -1", "steps: 0", "walking: false", "running"])

    def test_a_bad_trace_row_ends_the_run_before_it_starts(self):
        folder = fresh("motion-bad")
        trace = os.path.join(folder, "bad.csv")
        with open(trace, "w") as f:
            f.write("time,sensor,x,y,z\n0,accelerometer,0,0,-1\n0.5,accelerometer,fast,0,0\n")
        done = run(folder, "motion", "motion-events.txt", os.path.join(folder, "data"), env=no_bus(),
                   extra=["--device-trace", trace])
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("bad.csv", done.stderr)
        self.assertIn("line 3: \"x\" must be a number, not \"fast\"", done.stderr)
        self.assertNotIn("AccelLabel", done.stdout)


def nmea(body):
    check = 0
    for c in body:
        check ^= ord(c)
    return "$%s*%02X\n" % (body, check)


def large_trace(path):
    """Near the 16 MiB budget, valid to its end: parsing it takes seconds."""
    with open(path, "w") as f:
        if path.endswith(".gpx"):
            f.write('<?xml version="1.0"?>\n<gpx version="1.1" creator="t"><trk><trkseg>\n')
            for i in range(50000):
                f.write('<trkpt lat="%.6f" lon="2.29"><time>2020-03-01T%02d:%02d:%02dZ</time><desc>%s</desc>'
                        "</trkpt>\n" % (48.85 + i * 1e-6, i // 3600, i // 60 % 60, i % 60, "x" * 240))
            f.write("</trkseg></trk></gpx>\n")
        else:
            sky = nmea("GPGSV,3,1,11,10,63,137,17,07,61,098,15,05,59,290,20,08,54,157,30")
            for i in range(24000):
                f.write(nmea("GPGGA,%02d%02d%02d.00,4851.5040,N,00217.6700,E,1,08,1.2,35.5,M,47.0,M,,"
                             % (i // 3600, i // 60 % 60, i % 60)) + sky * 9)


def closed_after_reading(path):
    """An inotify descriptor that becomes readable once a reader closes `path`."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_CLOEXEC)
    if fd < 0 or libc.inotify_add_watch(fd, path.encode(), 0x10) < 0:  # IN_CLOSE_NOWRITE
        raise OSError(ctypes.get_errno(), "inotify")
    return fd


class TraceStopRun(unittest.TestCase):
    """A SIGTERM or SIGINT while a large trace is parsed ends the player at
    once, as a signal does otherwise (status 0): a --device-trace before the
    app opens, an event script's "device trace" line before its labels show."""

    def test_a_signal_while_a_large_trace_is_parsed_ends_the_player(self):
        for name, sig, given in (("large.nmea", signal.SIGTERM, "option"), ("large.gpx", signal.SIGINT, "option"),
                                 ("large.nmea", signal.SIGTERM, "event")):
            with self.subTest(trace=name, signal=sig.name, given=given):
                folder = fresh("trace-stop-%s-%s" % (given, name))
                trace = os.path.join(folder, name)
                large_trace(trace)
                watch = closed_after_reading(trace)
                self.addCleanup(os.close, watch)
                events, extra = os.path.join(EVENTS, "location-events.txt"), ["--device-trace", trace]
                if given == "event":
                    events, extra = os.path.join(folder, "events.txt"), []
                    with open(events, "w") as f:
                        f.write("device trace %s\nwait 4\ndump HereLabel\nquit\n" % trace)
                player = subprocess.Popen(
                    [PLAYER, "run", os.path.join(PACKAGES, "location.pavoproject"), "--headless", "--events",
                     events, "--data-dir", os.path.join(folder, "data")] + extra,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                    env=dict(no_bus(), PAVO_GPSD="off"), cwd=folder)
                self.addCleanup(player.kill)
                # The file is read whole, then parsed: the signal comes as parsing starts.
                readable, _, _ = select.select([watch], [], [], WAIT)
                self.assertTrue(readable, "the player never read the trace")
                player.send_signal(sig)
                sent = time.monotonic()
                out, err = player.communicate(timeout=WAIT)
                took = time.monotonic() - sent
                self.assertEqual(player.returncode, 0, err)
                self.assertNotIn("Sanitizer", err)
                # The trace's parsing ended there: no fix reached the app.
                self.assertNotIn("HereLabel", out)
                self.assertNotIn("latitude", out)
                self.assertLess(took, STOP_BOUND)


if __name__ == "__main__":
    unittest.main()
