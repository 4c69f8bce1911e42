"""Closing apps through the built player: each close gesture of the settings
closes the app from an event script, and scripts that never end (a loop, a
hoard of Strings, a churn of garbage) are stopped by the close gesture,
--timeout, SIGTERM and SIGINT, with the player still in order after: run
ends with the runtime error reported, serve closes the app and goes on
installing projects and answering the desktop tool.

Waits on wall time happen only where a real signal goes to a real process,
and then as bounded waits on that process."""

import os
import plistlib
import queue
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

PLAYER = os.environ["PAVO_PLAYER"]
SEND = os.environ["SEND_PROJECT"]
PACKAGE = os.environ["SPINNER_PACKAGE"]
OUT = os.environ["CLOSE_OUT"]
WAIT = 120  # a guard against a hung player, not a pace
# What a stopped script may take: the watchdog's grace, its tick and a sanitizer build's slowness.
STOP_BOUND = 10

# The close gestures by their stored value, and the event that makes each.
GESTURES = {
    1: "pinch 187 400 160 40",
    2: "double-tap 187 400",
    3: "swipe-right",
    4: "press 187 400 0.8",
    5: "shake",
}
INTERRUPTED = "Execution interrupted."


def fresh(name):
    folder = os.path.join(OUT, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def store_gesture(data, gesture):
    """The stored setting, where the player keeps its user defaults."""
    prefs = os.path.join(data, "Library", "Preferences")
    os.makedirs(prefs, exist_ok=True)
    with open(os.path.join(prefs, "pavo-player.plist"), "wb") as f:
        plistlib.dump({"closeAppGesture": gesture}, f, fmt=plistlib.FMT_XML)


def events(folder, lines):
    path = os.path.join(folder, "events.txt")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def run(folder, lines, *extra):
    cmd = [PLAYER, "run", PACKAGE, "--headless", "--events", events(folder, lines),
           "--data-dir", os.path.join(folder, "data"), *extra]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=WAIT, cwd=folder)


class Lines:
    """A process whose lines are read as they come, stdout's and stderr's
    (serve logs an app's lines on stderr, run on stdout)."""

    def __init__(self, cmd, cwd):
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=cwd)
        self.lines = queue.Queue()
        self.seen = []
        self.stderr = []
        self.out = threading.Thread(target=self._pump, daemon=True)
        self.out.start()
        self.err = threading.Thread(target=self._pump_err, daemon=True)
        self.err.start()

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def _pump_err(self):
        for line in self.proc.stderr:
            self.stderr.append(line)
            self.lines.put(line.rstrip("\n"))

    def wait_for(self, prefix):
        while True:
            line = self.lines.get(timeout=WAIT)
            if line is None:
                raise AssertionError("ended before %r; stdout %s; stderr %s"
                                     % (prefix, self.seen, "".join(self.stderr)))
            self.seen.append(line)
            if line.startswith(prefix):
                return line

    def rest(self):
        while True:
            line = self.lines.get(timeout=WAIT)
            if line is None:
                return self.seen
            self.seen.append(line)

    def kill(self):
        """For a test that failed half-way: no player outlives it."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=WAIT)
        self.out.join(timeout=WAIT)
        self.err.join(timeout=WAIT)
        for pipe in (self.proc.stdout, self.proc.stderr):
            pipe.close()

    def end(self, timeout):
        """Waits for the exit, at most `timeout` seconds; answers the status and the time it took."""
        start = time.monotonic()
        status = self.proc.wait(timeout=timeout)
        took = time.monotonic() - start
        self.err.join(timeout=WAIT)
        self.rest()
        return status, took


class RunGestures(unittest.TestCase):
    def test_each_stored_gesture_closes_the_app_and_only_it(self):
        for gesture, event in GESTURES.items():
            for stored in (gesture, 5 if gesture != 5 else 1):
                with self.subTest(gesture=gesture, stored=stored):
                    folder = fresh("gesture-%d-stored-%d" % (gesture, stored))
                    store_gesture(os.path.join(folder, "data"), stored)
                    # Closed by the gesture, the run stops before the dump.
                    done = run(folder, ["wait 0.5", event, "wait 1", "dump LoopButton"])
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertIn("Ready", done.stdout)
                    closed = stored == gesture
                    self.assertEqual("LoopButton:" not in done.stdout, closed, done.stdout)
                    self.assertIn("WillTerminate", done.stdout)


class RunEndless(unittest.TestCase):
    """run: an endless script ends with the runtime error, the player exits in order."""

    def check_stopped(self, status, stdout, stderr, started):
        self.assertEqual(status, 1, stderr)
        self.assertIn(started, stdout)
        self.assertIn("Runtime Error: " + INTERRUPTED, stderr)
        self.assertNotIn("AddressSanitizer", stderr)

    def test_close_gesture_and_timeout_stop_a_loop_and_a_churn(self):
        for button, started in (("LoopButton", "Looping"), ("ChurnButton", "Churning")):
            with self.subTest(button=button, means="shake"):
                folder = fresh("run-shake-" + button)
                done = run(folder, ["tap " + button, "shake", "dump LoopButton"])
                self.check_stopped(done.returncode, done.stdout, done.stderr, started)
                # The shake that stopped the script closed the app, too.
                self.assertNotIn("LoopButton:", done.stdout)
            with self.subTest(button=button, means="timeout"):
                folder = fresh("run-timeout-" + button)
                done = run(folder, ["tap " + button], "--timeout", "2")
                self.check_stopped(done.returncode, done.stdout, done.stderr, started)

    def test_signals_stop_a_loop_and_a_churn(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            for button, started in (("LoopButton", "Looping"), ("ChurnButton", "Churning")):
                with self.subTest(signal=sig.name, button=button):
                    folder = fresh("run-%s-%s" % (sig.name, button))
                    p = Lines([PLAYER, "run", PACKAGE, "--headless", "--events",
                               events(folder, ["tap " + button]),
                               "--data-dir", os.path.join(folder, "data")], folder)
                    self.addCleanup(p.kill)
                    p.wait_for(started)
                    p.proc.send_signal(sig)
                    status, took = p.end(WAIT)
                    self.check_stopped(status, "\n".join(p.seen), "".join(p.stderr), started)
                    self.assertLess(took, STOP_BOUND)

    def test_memory_limit_ends_a_hoard(self):
        folder = fresh("run-hoard")
        done = run(folder, ["tap HoardButton"], "--memory-limit", "64")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("Hoarding", done.stdout)
        self.assertIn("Runtime Error: Memory limit reached (", done.stderr)
        self.assertNotIn("AddressSanitizer", done.stderr)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ServeEndless(unittest.TestCase):
    """serve: an endless script is stopped, the app closes, and the player goes on."""

    def serve(self, name, lines, *extra):
        folder = fresh(name)
        data = os.path.join(folder, "data")
        port = free_port()
        # Installed first, by a serve of its own that the test ends.
        first = Lines([PLAYER, "serve", "--headless", "--port", str(port), "--data-dir", data,
                       "--local-network", "off"], folder)
        self.addCleanup(first.kill)
        first.wait_for("Listening on")
        self.send(port)
        first.wait_for("  Spinner")
        first.proc.send_signal(signal.SIGTERM)
        self.assertEqual(first.end(WAIT)[0], 0)
        port = free_port()
        p = Lines([PLAYER, "serve", "--headless", "--port", str(port), "--data-dir", data,
                   "--local-network", "off", "--events", events(folder, lines), *extra], folder)
        self.addCleanup(p.kill)
        p.port = port
        return p

    def send(self, port, *extra):
        done = subprocess.run([sys.executable, SEND, PACKAGE, "--port", str(port), *extra],
                              capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_close_gesture_closes_a_stuck_app_and_serving_goes_on(self):
        for button, started in (("LoopButton", "Looping"), ("ChurnButton", "Churning")):
            with self.subTest(button=button):
                p = self.serve("serve-shake-" + button, ["open Spinner", "tap " + button, "shake"])
                p.wait_for(started)
                p.wait_for("Closed: Spinner")
                # Back at the list: a project sent now is installed at once.
                self.send(p.port)
                p.wait_for("Installed apps: 1")
                p.proc.send_signal(signal.SIGTERM)
                status, _ = p.end(WAIT)
                self.assertEqual(status, 0, "".join(p.stderr))
                self.assertIn(INTERRUPTED, "".join(p.stderr))

    def test_no_channel_listens_while_a_script_loops(self):
        # The list switches the transfers off while an app runs, so even a
        # script stuck in a loop leaves no half-served peer: the tool is refused.
        p = self.serve("serve-info", ["open Spinner", "tap LoopButton"])
        p.wait_for("Looping")
        done = subprocess.run([sys.executable, SEND, PACKAGE, "--port", str(p.port), "--info"],
                              capture_output=True, text=True, timeout=WAIT)
        self.assertNotEqual(done.returncode, 0, done.stdout)
        self.assertIn("Connection refused", done.stderr)
        p.proc.send_signal(signal.SIGTERM)
        status, took = p.end(WAIT)
        self.assertEqual(status, 0, "".join(p.stderr))
        self.assertLess(took, STOP_BOUND)

    def test_signals_and_timeout_end_a_stuck_serve(self):
        for means in ("SIGTERM", "SIGINT", "timeout"):
            for button, started in (("LoopButton", "Looping"), ("ChurnButton", "Churning")):
                with self.subTest(means=means, button=button):
                    extra = ("--timeout", "4") if means == "timeout" else ()
                    p = self.serve("serve-%s-%s" % (means, button), ["open Spinner", "tap " + button], *extra)
                    p.wait_for(started)
                    if means != "timeout":
                        p.proc.send_signal(getattr(signal, means))
                    status, took = p.end(WAIT)
                    stderr = "".join(p.stderr)
                    self.assertEqual(status, 0, stderr)
                    self.assertIn(INTERRUPTED, stderr)
                    self.assertNotIn("AddressSanitizer", stderr)
                    if means != "timeout":
                        self.assertLess(took, STOP_BOUND)
                    # The list is intact for the next start.
                    with open(os.path.join(OUT, "serve-%s-%s" % (means, button), "data",
                                           "ProjectsList.plist"), "rb") as f:
                        self.assertTrue(f.read())

    def test_a_signal_to_an_idle_app_runs_its_terminate(self):
        p = self.serve("serve-idle", ["open Spinner"])
        p.wait_for("Running: Spinner")
        p.proc.send_signal(signal.SIGTERM)
        status, took = p.end(WAIT)
        self.assertEqual(status, 0, "".join(p.stderr))
        self.assertIn("WillTerminate", p.seen)
        self.assertNotIn(INTERRUPTED, "".join(p.stderr))
        self.assertLess(took, STOP_BOUND)


if __name__ == "__main__":
    unittest.main()
