"""A headless `pavo-player serve` for the end-to-end tests, on a free
loopback port, whose printed lines are read as they come."""

import os
import queue
import signal
import socket
import subprocess
import threading

WAIT = 240  # a guard against a hung player, not a pace


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Serving:
    """The player serving DATA with EXTRA options, started in CWD."""

    def __init__(self, data, *extra, cwd=None):
        self.port = free_port()
        self.proc = subprocess.Popen(
            [os.environ["PAVO_PLAYER"], "serve", "--headless", "--port", str(self.port), "--data-dir", data] +
            list(extra),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=cwd)
        self.lines = queue.Queue()
        self.stderr = []
        self.pump = threading.Thread(target=self._pump, daemon=True)
        self.pump.start()
        self.err_reader = threading.Thread(target=lambda: self.stderr.extend(self.proc.stderr), daemon=True)
        self.err_reader.start()

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def wait_for(self, prefix):
        while True:
            line = self.lines.get(timeout=WAIT)
            if line is None:
                raise AssertionError("the player ended before printing %s; stderr: %s"
                                     % (prefix, "".join(self.stderr)))
            if line.startswith(prefix):
                return line

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        status = self.proc.wait(timeout=WAIT)
        self.err_reader.join(timeout=WAIT)
        self.pump.join(timeout=WAIT)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return status
