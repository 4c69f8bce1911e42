"""One headless run of the sample in a fresh folder of its own, as every
end-to-end test of the sample starts."""

import os
import shutil
import subprocess

PLAYER = os.environ["PAVO_PLAYER"]
SAMPLE = os.environ["FIRST_LIGHT_PACKAGE"]
OUT = os.environ["FIRST_LIGHT_OUT"]
HERE = os.path.dirname(os.path.abspath(__file__))


def run_sample(name, events, extra=(), env=None, wrapper=(), package=SAMPLE):
    """Runs the sample (or another package) on the events file beside the
    tests; answers the run's folder (where its screenshots land) and the
    finished process."""
    folder = os.path.join(OUT, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    cmd = list(wrapper) + [PLAYER, "run", package, "--headless", "--events", os.path.join(HERE, events),
                           *extra, "--data-dir", os.path.join(folder, "data")]
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=300, cwd=folder, env=env)
    return folder, done
