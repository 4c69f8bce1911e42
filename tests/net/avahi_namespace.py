#!/usr/bin/python3
"""Runs a command beside a private avahi daemon that sees loopback only.

    avahi_namespace.py COMMAND [ARGS...]

The command runs in new network, mount and PID namespaces: loopback up with
multicast, a tmpfs over /run, a D-Bus system bus and an avahi-daemon of our
own configuration, all under one temporary folder. PAVO_AVAHI_NAMESPACE=1 and
DBUS_SYSTEM_BUS_ADDRESS tell the command where it is. When the PID
namespace's first process ends the kernel ends every other one in it, so the
daemons never outlive the run, even when it fails. Nothing leaves the
machine: the namespace has no interface but its own loopback.

Exits with the command's status, or 77 (skipped) where namespaces cannot be
made here.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
INNER = "PAVO_AVAHI_NAMESPACE_INNER"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={folder}/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONFIG = """[server]
host-name=pavo-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
"""


def outer(command):
    for tool in ("unshare", "ip", "dbus-daemon", "avahi-daemon", "avahi-browse", "avahi-publish"):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed (scripts/setup installs it)")
            return SKIP
    probe = subprocess.run(["unshare", "--net", "--mount", "--pid", "--fork", "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        print("SKIP: new network namespaces are not permitted here (unshare: "
              + probe.stderr.strip() + ")")
        return SKIP
    env = dict(os.environ, **{INNER: "1"})
    return subprocess.run(["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child",
                           sys.executable, os.path.abspath(__file__)] + command, env=env).returncode


def wait_for(predicate, what, seconds=20):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.02)


def inner(command):
    subprocess.run(["ip", "link", "set", "lo", "up", "multicast", "on"], check=True)
    # A private /run: the daemon's pid file and socket stay in this namespace.
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)
    # The PID namespace's own /proc: a process that reads /proc/PID by its own
    # number (the leak checker at exit does) finds itself, not whichever
    # process outside has that number, or none.
    subprocess.run(["mount", "-t", "proc", "proc", "/proc"], check=True)
    os.makedirs("/run/avahi-daemon")
    folder = tempfile.mkdtemp(prefix="pavo-avahi-")
    daemons = []
    try:
        with open(os.path.join(folder, "bus.conf"), "w") as f:
            f.write(BUS_CONFIG.format(folder=folder))
        with open(os.path.join(folder, "avahi-daemon.conf"), "w") as f:
            f.write(AVAHI_CONFIG)
        bus = os.path.join(folder, "bus")
        daemons.append(subprocess.Popen(
            ["dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + os.path.join(folder, "bus.conf")]))
        wait_for(lambda: os.path.exists(bus), "the bus")
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + bus, PAVO_AVAHI_NAMESPACE="1")
        env.pop(INNER, None)
        log = open(os.path.join(folder, "avahi.log"), "w+")
        daemons.append(subprocess.Popen(
            ["avahi-daemon", "-f", os.path.join(folder, "avahi-daemon.conf"),
             "--no-drop-root", "--no-chroot", "--no-rlimits", "--no-proc-title"],
            env=env, stdout=log, stderr=subprocess.STDOUT))

        def started():
            log.seek(0)
            text = log.read()
            if daemons[-1].poll() is not None:
                raise RuntimeError("avahi-daemon ended:\n" + text)
            return "Server startup complete" in text
        wait_for(started, "avahi-daemon")
        return subprocess.run(command, env=env).returncode
    finally:
        for d in reversed(daemons):
            d.terminate()
            try:
                d.wait(timeout=10)
            except subprocess.TimeoutExpired:
                d.kill()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    command = sys.argv[1:]
    if not command:
        print(__doc__)
        return 2
    if os.environ.get(INNER):
        return inner(command)
    return outer(command)


if __name__ == "__main__":
    sys.exit(main())
