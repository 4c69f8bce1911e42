"""Sound, recording and a movie, end to end: the package plays its audio
asset as the window loads (its "Completed" reaches the script), its movie
player plays a clip of red, green and blue when Play is tapped (the
screenshots show each colour in the player's place, black bars beside it,
and "PlaybackDidFinish" reaches the script), and Record takes one second
from the simulated microphone (a tone an event-script device line chose),
which the script moves into the app's documents, where ffprobe reads it as
AAC and ffmpeg measures the tone's level."""

import glob
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "first-light"))
from png_pixels import read_png  # noqa: E402

PLAYER = os.environ["PAVO_PLAYER"]
PACKAGE = os.environ["MEDIA_PACKAGE"]
EVENTS = os.environ["MEDIA_EVENTS"]
OUT = os.environ["MEDIA_OUT"]
SCALE = 2


def dumped(stdout, *names):
    lines = stdout.splitlines()
    out = []
    for name in names:
        found = [l[len(name) + 2:] for l in lines if l.startswith(name + ": ")]
        out.append(found[-1] if found else None)
    return out


class MediaRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(OUT, "media")
        shutil.rmtree(cls.folder, ignore_errors=True)
        os.makedirs(cls.folder)
        cls.data = os.path.join(cls.folder, "data")
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        cmd = [PLAYER, "run", PACKAGE, "--headless", "--events", EVENTS, "--data-dir", cls.data]
        cls.done = subprocess.run(cmd, capture_output=True, text=True, timeout=240, cwd=cls.folder, env=env)

    def pixel(self, name, x, y):
        width, height, rows = read_png(os.path.join(self.folder, name))
        self.assertEqual((width, height), (750, 1334))
        return tuple(rows[y * SCALE][x * SCALE][:3])

    def assertNear(self, got, want, tolerance=40):
        self.assertTrue(all(abs(g - w) <= tolerance for g, w in zip(got, want)), (got, want))

    def test_the_run_ends_cleanly(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-3000:])
        self.assertNotIn("Runtime Error", self.done.stderr)
        self.assertNotIn("Sanitizer", self.done.stderr)

    def test_the_movie_shows_each_colour_in_the_players_place(self):
        # The player is 375 x 200 at y 100; the 16:9 picture leaves bars of about 10 points.
        self.assertNear(self.pixel("red.png", 187, 200), (255, 0, 0))
        self.assertNear(self.pixel("red.png", 30, 120), (255, 0, 0))
        self.assertNear(self.pixel("red.png", 4, 200), (0, 0, 0), 3)
        self.assertNear(self.pixel("green.png", 187, 200), (0, 255, 0))
        self.assertNear(self.pixel("green.png", 370, 200), (0, 0, 0), 3)
        # Outside the player the window's white background.
        self.assertNear(self.pixel("green.png", 187, 90), (255, 255, 255), 3)

    def test_the_script_heard_the_sound_the_movie_and_the_recording(self):
        self.assertEqual(dumped(self.done.stdout, "SoundLabel", "RecordLabel", "MovieLabel"),
                         ["sound: completed", "recorded: moved", "movie: finished"], self.done.stderr[-3000:])

    def test_the_recording_is_aac_that_ffprobe_reads(self):
        takes = glob.glob(os.path.join(self.data, "*", "take.m4a"))
        self.assertEqual(len(takes), 1, self.done.stderr[-3000:])
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                "stream=codec_name,sample_rate,channels:format=duration", "-of", "default=nw=1",
                                takes[0]], capture_output=True, text=True, check=True).stdout
        seen = dict(line.split("=", 1) for line in probe.splitlines() if "=" in line)
        self.assertEqual(seen["codec_name"], "aac")
        self.assertEqual(seen["sample_rate"], "44100")
        self.assertEqual(seen["channels"], "2")
        self.assertAlmostEqual(float(seen["duration"]), 1.0, delta=0.05)
        # The device line's tone: a sine of -6 dBFS peak, so its RMS level is about -9 dBFS.
        levels = subprocess.run(["ffmpeg", "-nostdin", "-i", takes[0], "-af", "astats", "-f", "null", "-"],
                                capture_output=True, text=True).stderr
        rms = [l for l in levels.splitlines() if "RMS level dB:" in l]
        self.assertTrue(rms, levels[-2000:])
        self.assertAlmostEqual(float(rms[-1].split("RMS level dB:")[1]), -9.0, delta=1.0)
        # Nothing is left in the temporary folder.
        self.assertEqual(glob.glob(os.path.join(self.data, "tmp", "*", "*.m4a")), [])


class RelativeDataFolderRun(unittest.TestCase):
    """The same run with a relative --data-dir: the folder rules compare
    absolute file URLs, so the data folder is made absolute at start and the
    recording still moves into the documents."""

    def test_a_relative_data_folder_keeps_every_file_rule(self):
        folder = os.path.join(OUT, "media-relative")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        cmd = [PLAYER, "run", PACKAGE, "--headless", "--events", EVENTS, "--data-dir", "data"]
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=240, cwd=folder, env=env)
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        self.assertNotIn("is not inside the app's folders", done.stderr)
        self.assertEqual(dumped(done.stdout, "SoundLabel", "RecordLabel", "MovieLabel"),
                         ["sound: completed", "recorded: moved", "movie: finished"], done.stderr[-3000:])
        self.assertEqual(len(glob.glob(os.path.join(folder, "data", "*", "take.m4a"))), 1)


if __name__ == "__main__":
    unittest.main()
