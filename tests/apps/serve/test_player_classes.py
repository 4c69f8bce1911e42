"""An app's scripts cannot reach the player's own classes (the apps list,
the settings page, the springboard, the communicator): not by name, not
with ObjC.register, not through an object they are handed (the window's
root, the player's navigation, and its apps list). Each path is tried by
a project run headless in the built player, and the stored player
settings are unchanged after every run. The run that stops with a
run-time error shows its alert in the screenshot, over the app."""

import os
import plistlib
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "first-light"))
from png_pixels import read_png  # noqa: E402

PLAYER = os.environ["PAVO_PLAYER"]
MAKE = os.environ["MAKE_PROJECT"]
ASM = os.environ.get("BRINDLE_ASM", "")
OUT = os.path.join(os.environ["SERVE_OUT"], "player-classes")

SETTINGS = {"enableDataTransfer": 1, "dataTransferUSB": 1, "dataTransferOTA": 1, "closeAppGesture": 5}

# ObjC.send(TARGET, "SELECTOR") into r1, as assembly; TARGET a register.
SEND = """  LOADG r{a}, "ObjC"
  LOADK r{b}, "send"
  LOAD r{a}, r{a}, r{b}
  LOADG r{b}, "ObjC"
  MOVE r{c}, r{target}
  LOADK r{d}, "{selector}"
  CALL r1, r{a}, 3
"""

# The window's root, its top controller (the apps list under an app), and
# the toggle that would switch the transfers off for good.
HANDED = """  LOADG r1, "ObjC"
  LOADK r2, "register"
  LOAD r1, r1, r2
  LOADG r2, "ObjC"
  LOADK r3, "UIApplication"
  CALL r1, r1, 2
  LOADK r2, "sharedApplication"
  LOAD r3, r1, r2
  MOVE r4, r1
  CALL r1, r3, 1
  MOVE r2, r1
""" + SEND.format(a=3, b=4, c=5, d=6, target=2, selector="keyWindow") + """  MOVE r2, r1
""" + SEND.format(a=3, b=4, c=5, d=6, target=2, selector="rootViewController") + """  LOADK r2, null
  EQ r3, r1, r2
  JUMPF r3, reached
  LOADG r2, "log"
  MOVE r3, r0
  LOADK r4, "handed: nothing"
  CALL r2, r2, 2
  RET0
reached:
  MOVE r2, r1
""" + SEND.format(a=3, b=4, c=5, d=6, target=2, selector="topViewController") + """  LOADG r3, "ObjC"
  LOADK r4, "send"
  LOAD r3, r3, r4
  LOADG r4, "ObjC"
  MOVE r5, r1
  LOADK r6, "toggleDataTransferButton:"
  LOADK r7, null
  CALL r3, r3, 4
  LOADG r2, "log"
  MOVE r3, r0
  LOADK r4, "handed: reached the apps list"
  CALL r2, r2, 2
  RET0
"""

REGISTER = """  LOADG r1, "ObjC"
  LOADK r2, "register"
  LOAD r1, r1, r2
  LOADG r2, "ObjC"
  LOADK r3, "{name}"
  CALL r1, r1, 2
  LOADG r2, "log"
  MOVE r3, r0
  LOADK r4, "registered {name}"
  CALL r2, r2, 2
  RET0
"""

BY_NAME = """  LOADG r1, "{name}"
  LOADK r2, "{member}"
  LOAD r3, r1, r2
  MOVE r4, r1
  LOADK r5, null
  CALL r3, r3, 2
  LOADG r2, "log"
  MOVE r3, r0
  LOADK r4, "named {name}"
  CALL r2, r2, 2
  RET0
"""

PROGRAM = """.class App
.end
.function log nparam=2 ntemp=3
  LOADG r2, "Console"
  LOADK r3, "write"
  LOAD r2, r2, r3
  LOADG r3, "Console"
  MOVE r4, r1
  CALL r2, r2, 2
  RET0
.end
.function $moduleinit nparam=1
  RET0
.end
.function main nparam=1 ntemp=8
  LOADG r1, "Runtime"
  LOADK r2, "create"
  LOAD r1, r1, r2
  LOADG r2, "Runtime"
  LOADK r3, 1
  LOADG r4, "App"
  MOVE r5, r4
  CALL r4, r4, 1
  LOADK r5, null
  CALL r1, r1, 4
  STOREG r1, "app"
{probe}.end
"""


def stored(data):
    with open(os.path.join(data, "Library", "Preferences", "pavo-player.plist"), "rb") as f:
        return {k: v for k, v in plistlib.load(f).items() if k in SETTINGS}


@unittest.skipUnless(ASM and os.path.exists(ASM), "needs brindle-asm")
class PlayerClassesOutOfReach(unittest.TestCase):
    def run_probe(self, name, probe, shot=None):
        folder = os.path.join(OUT, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        with open(os.path.join(folder, "probe.basm"), "w") as f:
            f.write(PROGRAM.format(probe=probe))
        subprocess.run([ASM, "probe.basm", "-o", "probe.json"], cwd=folder, check=True)
        with open(os.path.join(folder, "probe.project.json"), "w") as f:
            f.write('{"name": "Probe", "vmcode": "probe.json"}')
        subprocess.run([sys.executable, MAKE, "probe.project.json", "-o", "Probe.pavoproject", "--force"],
                       cwd=folder, check=True)
        data = os.path.join(folder, "data")
        os.makedirs(os.path.join(data, "Library", "Preferences"))
        with open(os.path.join(data, "Library", "Preferences", "pavo-player.plist"), "wb") as f:
            plistlib.dump(SETTINGS, f, fmt=plistlib.FMT_BINARY)
        events = os.path.join(folder, "events.txt")
        with open(events, "w") as f:
            f.write("wait 1\n" + ("screenshot %s\n" % shot if shot else "") + "quit\n")
        done = subprocess.run([PLAYER, "run", os.path.join(folder, "Probe.pavoproject"), "--headless",
                               "--events", events, "--data-dir", data],
                              capture_output=True, text=True, timeout=240, cwd=folder)
        self.assertNotIn("Sanitizer", done.stderr)
        self.assertEqual(stored(data), SETTINGS, done.stdout + done.stderr)
        return done

    def test_no_path_reaches_the_player_classes(self):
        done = self.run_probe("handed", HANDED, os.path.join(OUT, "no-alert.png"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("handed: nothing", done.stdout, done.stdout + done.stderr)
        for name in ("PVAppsController", "PVSettingsController", "PVSpringboardManager",
                     "PVDeviceCommunicator", "PVNavController", "ConsoleViewController"):
            with self.subTest(path="ObjC.register", name=name):
                done = self.run_probe("register-" + name, REGISTER.format(name=name))
                self.assertNotIn("registered", done.stdout)
                self.assertIn("Unable to find class name %s" % name, done.stderr)
        for name, member in (("PVAppsController", "toggleDataTransferButton"),
                             ("PVSettingsController", "actionUsbTransfer")):
            with self.subTest(path="by name", name=name):
                done = self.run_probe("named-" + name, BY_NAME.format(name=name, member=member))
                self.assertNotIn("named", done.stdout)
                self.assertIn("Runtime Error", done.stderr)

    def test_the_run_time_error_alert_shows_over_the_app(self):
        plain, shot = os.path.join(OUT, "plain.png"), os.path.join(OUT, "runtime-error.png")
        self.run_probe("plain", "  RET0\n", plain)
        done = self.run_probe("alert", REGISTER.format(name="PVAppsController"), shot)
        self.assertIn("Runtime Error", done.stderr)
        # The alert's window dims what lies under it: the list's white rows turn grey.
        width, height, before = read_png(plain)
        _, _, after = read_png(shot)
        x, y = width // 10, height * 9 // 10
        self.assertGreater(sum(before[y][x][:3]), 3 * 240, before[y][x])
        self.assertLess(sum(after[y][x][:3]), 3 * 200, after[y][x])

if __name__ == "__main__":
    unittest.main()
