"""What the system tells a running app, end to end in the built player: the
life cycle from an event script reaching the app's closures in order, the
launch counter counting launches, open-URL requests through
`pavo-player open-url` and the data folder's socket, the desktop entry of
`install-url-handler`, and OAuth 2 and OAuth 1 sign-ins against an oauthlib
provider with the browser played by fake_browser.py."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import host_project  # noqa: E402
from serving import WAIT, Serving, free_port  # noqa: E402

PLAYER = os.environ["PAVO_PLAYER"]
SEND = os.environ["SEND_PROJECT"]
REST_SERVER = os.environ["REST_SERVER"]
OUT = os.environ["HOST_OUT"]
HERE = os.path.dirname(os.path.abspath(__file__))


def fresh(name):
    folder = os.path.join(OUT, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def run_player(folder, package, events, env=None):
    path = os.path.join(folder, "events.txt")
    with open(path, "w") as f:
        f.write(events)
    return subprocess.run([PLAYER, "run", package, "--headless", "--events", path,
                           "--data-dir", os.path.join(folder, "data")],
                          capture_output=True, text=True, timeout=WAIT, env=env, cwd=folder)


def app_lines(stdout, prefixes=("event:", "open-url:")):
    return [l for l in stdout.splitlines() if l.startswith(prefixes)]


class Provider:
    """rest_server.py on a free loopback port, until closed."""

    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", REST_SERVER], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=WAIT)
        self.proc.stdout.close()


def open_url(data, url, player=PLAYER, **kw):
    return subprocess.run([player, "open-url", url, "--data-dir", data], capture_output=True, text=True,
                          timeout=WAIT, **kw)


def as_nobody():
    os.setuid(65534)


def player_for_nobody(test):
    """A copy of the player that the unprivileged user can run, in a scratch
    folder of its own (the build folder may be closed to that user); skips
    the test when even that copy cannot run as the user."""
    folder = tempfile.mkdtemp(prefix="pavo-host-nobody-")
    test.addCleanup(shutil.rmtree, folder, ignore_errors=True)
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, "pavo-player")
    shutil.copy(PLAYER, copy)
    os.chmod(copy, 0o755)
    try:
        ran = subprocess.run([copy, "--help"], capture_output=True, timeout=WAIT, preexec_fn=as_nobody)
    except OSError as e:
        test.skipTest("the unprivileged user (uid 65534) cannot run a copy of the player in %s: %s" % (folder, e))
    if ran.returncode != 0:
        test.skipTest("the unprivileged user (uid 65534) cannot run a copy of the player in %s: %s"
                      % (folder, ran.stderr.decode(errors="replace")))
    return copy


class LifeCycle(unittest.TestCase):
    def test_events_reach_the_app_in_order_and_launches_count(self):
        folder = fresh("life-cycle")
        package = host_project.make(folder, 1)
        done = run_player(folder, package, "\n".join([
            "wait 0.5", "resign", "activate", "activate", "background", "foreground", "memory-warning",
            "open-url pavotest://hello?x=1", "open-url pavotest://decline",
            "background", "open-url pavotest://back", "quit", ""]))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(app_lines(done.stdout), [
            "event: FinishLaunching count=1",
            "event: DidBecomeActive",
            "event: WillResignActive",
            "event: DidBecomeActive",  # a second activate changes nothing
            "event: WillResignActive",  # background resigns first
            "event: DidEnterBackground",
            "event: WillEnterForeground",
            "event: DidBecomeActive",
            "event: DidReceiveMemoryWarning",
            "event: OpenUrl pavotest://hello?x=1",
            "open-url: taken",
            "event: OpenUrl pavotest://decline",
            "open-url: not taken",  # OpenUrl answered the Int 1, not true
            "event: WillResignActive",
            "event: DidEnterBackground",
            "event: WillEnterForeground",  # a URL brings the app back first
            "event: OpenUrl pavotest://back",
            "event: DidBecomeActive",
            "open-url: taken",
            "event: WillTerminate",
        ])
        # The launch and the three returns to being active counted; the next launch counts once more.
        again = run_player(folder, package, "quit\n")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("event: FinishLaunching count=5", again.stdout)

    def test_wrong_lines_are_refused_before_the_run(self):
        folder = fresh("life-cycle-wrong")
        package = host_project.make(folder, 1)
        done = run_player(folder, package, "resign now\nopen-url\nmemory-warning 2\n")
        self.assertEqual(done.returncode, 2)
        self.assertIn("events.txt:1: expected: resign", done.stderr)
        self.assertIn("events.txt:2: expected: open-url URL", done.stderr)
        self.assertIn("events.txt:3: expected: memory-warning", done.stderr)


@unittest.skipUnless(shutil.which("xvfb-run"), "xvfb-run is not installed")
class InAWindow(unittest.TestCase):
    def test_the_windows_focus_and_a_url_from_the_desktop_reach_the_app(self):
        folder = fresh("window")
        package = host_project.make(folder, 1)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        done = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x1600x24", "/usr/bin/python3",
                               os.path.join(HERE, "window_driver.py"), PLAYER, package,
                               os.path.join(folder, "data"), os.environ["WINDOW_SUPPRESSIONS"]],
                              capture_output=True, text=True, timeout=WAIT, env=env)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(done.stdout.splitlines(), [
            "event: FinishLaunching count=1",
            "event: DidBecomeActive",
            "event: WillResignActive",
            "event: DidBecomeActive",
            "The running app took the URL.",
            "event: OpenUrl pavotest://window",
        ])


class OpenUrl(unittest.TestCase):
    def test_through_the_socket_to_the_running_player(self):
        folder = fresh("open-url")
        data = os.path.join(folder, "data")
        self.assertEqual(open_url(data, "pavotest://early").returncode, 1)
        player = Serving(data, "--local-network", "off")
        try:
            player.wait_for("Listening on")
            sockets = os.path.join(data, ".sockets")
            self.assertEqual(stat.S_IMODE(os.stat(sockets).st_mode), 0o700)
            mode = os.stat(os.path.join(sockets, "open-url")).st_mode
            self.assertTrue(stat.S_ISSOCK(mode))
            self.assertEqual(stat.S_IMODE(mode), 0o600)
            # No app runs: the player gets it, nobody takes it.
            done = open_url(data, "pavotest://hello")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn("no app took it", done.stdout)
            bad = open_url(data, "not a url")
            self.assertEqual(bad.returncode, 1)
            self.assertIn("spaces or control characters", bad.stderr)
            if os.getuid() == 0:
                with self.subTest("another user"):
                    # Another user reaches neither the folder nor the socket.
                    other = open_url(data, "pavotest://other", player=player_for_nobody(self),
                                     preexec_fn=as_nobody)
                    self.assertEqual(other.returncode, 1)
            # A second player on the same folder leaves the socket to the first.
            second = subprocess.run([PLAYER, "serve", "--headless", "--port", str(free_port()), "--data-dir", data,
                                     "--local-network", "off", "--timeout", "1"],
                                    capture_output=True, text=True, timeout=WAIT)
            self.assertIn("another player already takes open-URL requests", second.stderr)
            self.assertEqual(open_url(data, "pavotest://still").returncode, 0)
        finally:
            self.assertEqual(player.stop(), 0, "".join(player.stderr))
        self.assertFalse(os.path.exists(os.path.join(data, ".sockets", "open-url")))
        gone = open_url(data, "pavotest://late")
        self.assertEqual(gone.returncode, 1)
        self.assertIn("no player is running on the data folder", gone.stderr)

    def test_install_url_handler_for_the_installed_apps(self):
        folder = fresh("url-handler")
        data = os.path.join(folder, "data")
        home = os.path.join(folder, "home")
        package = host_project.make(folder, 1)
        # The player loses the focus (and is minimised and restored) before the
        # project comes: serve keeps listening for the desktop tool all the same.
        events = os.path.join(folder, "events.txt")
        with open(events, "w") as f:
            f.write("background\nforeground\nresign\ndump Resigned\nwait 200\n")
        player = Serving(data, "--local-network", "off", "--events", events)
        try:
            player.wait_for("Resigned: ")
            sent = subprocess.run([sys.executable, SEND, package, "--port", str(player.port)],
                                  capture_output=True, text=True, timeout=WAIT)
            self.assertEqual(sent.returncode, 0, sent.stderr)
            player.wait_for("  HostEvents [")
        finally:
            self.assertEqual(player.stop(), 0, "".join(player.stderr))
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"))
        done = subprocess.run([PLAYER, "install-url-handler", "pavo-extra", "--data-dir", data],
                              capture_output=True, text=True, timeout=WAIT, env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(home, "share", "applications", "pavo-player-url-handler.desktop")) as f:
            entry = f.read()
        self.assertIn("MimeType=x-scheme-handler/pavo-extra;x-scheme-handler/pavotest;"
                      "x-scheme-handler/pavotest-one;\n", entry)
        exec_line = [l for l in entry.splitlines() if l.startswith("Exec=")][0]
        self.assertTrue(exec_line.endswith(" open-url --data-dir %s %%u" % data), exec_line)
        with open(os.path.join(home, "config", "mimeapps.list")) as f:
            defaults = f.read()
        for scheme in ("pavo-extra", "pavotest", "pavotest-one"):
            self.assertIn("x-scheme-handler/%s=pavo-player-url-handler.desktop" % scheme, defaults)
        # The web's schemes are never taken over, and without xdg-mime the reason is given.
        web = subprocess.run([PLAYER, "install-url-handler", "https", "--data-dir", data],
                             capture_output=True, text=True, timeout=WAIT, env=env)
        self.assertEqual(web.returncode, 1)
        self.assertIn("'https' is not a URL scheme the player may take over", web.stderr)
        bare = subprocess.run([PLAYER, "install-url-handler", "--data-dir", data], capture_output=True,
                              text=True, timeout=WAIT, env=dict(env, PATH=os.path.join(folder, "empty")))
        self.assertEqual(bare.returncode, 1)
        self.assertIn("xdg-mime was not found", bare.stderr)


class SignIn(unittest.TestCase):
    def test_oauth2_and_oauth1_complete_in_a_running_player(self):
        folder = fresh("sign-in")
        provider = Provider()
        try:
            package = host_project.make(folder, provider.port)
            log = os.path.join(folder, "browser.log")
            # No session bus: the keychain is the data folder's private file,
            # never the keyring of whoever runs the tests.
            env = dict(os.environ, PAVO_BROWSER=os.path.join(HERE, "fake_browser.py"), FAKE_BROWSER_LOG=log,
                       FAKE_BROWSER_DATA=os.path.join(folder, "data"), DBUS_SESSION_BUS_ADDRESS="")
            done = run_player(folder, package, "wait 0.5\ntap SignIn2\ntap SignIn2\ntap SignIn1\ntap SignIn1\nquit\n",
                              env=env)
        finally:
            provider.close()
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = app_lines(done.stdout, ("oauth", "event: OpenUrl"))
        self.assertEqual([l for l in lines if l.startswith("oauth")], [
            "oauth2: signed in, status 200",
            "oauth2: signed in, status 200",  # the stored token, no browser
            "oauth1: signed in, status 200",  # a PUT whose form body oauthlib found signed
            "oauth1: signed in, status 200",
        ], done.stdout + done.stderr)
        # The redirects came back as open-URL requests, which the app saw too.
        self.assertTrue(any(l.startswith("event: OpenUrl pavotest://oauth2?code=") for l in lines), lines)
        self.assertTrue(any(l.startswith("event: OpenUrl pavotest-one://oauth1?oauth_token=") for l in lines), lines)
        with open(log) as f:
            browser = f.read().splitlines()
        pages = [l for l in browser if l.startswith("page ")]
        self.assertEqual(len(pages), 2, browser)
        self.assertIn("/oauth2/authorize?client_id=client-id&response_type=code&scope=read"
                      "&redirect_uri=pavotest://oauth2&state=", pages[0])
        self.assertIn("/oauth1/authorize?oauth_token=", pages[1])
        self.assertEqual([l for l in browser if l.startswith("open-url")],
                         ["open-url 0 The running app took the URL."] * 2)
        keychain = os.path.join(folder, "data", "keychain", "Keychain.plist")
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(keychain)).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(keychain).st_mode), 0o600)
        # The one warning names the file and says it is not encrypted.
        self.assertEqual(done.stderr.count("are not encrypted"), 1, done.stderr)
        self.assertIn(keychain, done.stderr)
        # No token or secret in what the player printed.
        for secret in ("client-secret", "consumer-secret", "bearer-", "ats-"):
            self.assertNotIn(secret, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
