"""Runs the player in an SDL window on the display it is given (under
xvfb-run) and acts as a person at the desktop would: takes the keyboard
focus away from the window and gives it back (through libX11, as a window
manager would), then opens a URL from another program. Prints the app's
event lines it saw; exits 0 when each step reached the app.

Arguments: PLAYER PACKAGE DATA SUPPRESSIONS"""
import ctypes
import os
import queue
import subprocess
import sys
import threading

WAIT = 120


def main():
    player, package, data, suppressions = sys.argv[1:5]
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    display = x11.XOpenDisplay(None)
    if not display:
        print("no display")
        return 1

    def player_window():
        root, parent, children, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), \
            ctypes.c_uint()
        x11.XQueryTree(display, x11.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                       ctypes.byref(children), ctypes.byref(count))
        for i in range(count.value):
            name = ctypes.c_char_p()
            if x11.XFetchName(display, children[i], ctypes.byref(name)) and name.value == b"pavo-player":
                return children[i]
        return None
    env = dict(os.environ, LSAN_OPTIONS="suppressions=" + suppressions)
    proc = subprocess.Popen([player, "run", package, "--data-dir", data], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, env=env)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(l.rstrip("\n")) for l in proc.stdout], daemon=True).start()

    def wait_for(text):
        while True:
            line = lines.get(timeout=WAIT)
            # The kernel's memory pressure may speak up on a busy machine; it is not this test's.
            if line.startswith("event:") and line != "event: DidReceiveMemoryWarning":
                print(line, flush=True)
            if line == text:
                return

    def focus(window, revert):
        x11.XSetInputFocus(display, window, revert, 0)
        x11.XFlush(display)

    try:
        wait_for("event: DidBecomeActive")
        window = player_window()
        if not window:
            print("no window named pavo-player")
            return 1
        # Keyboard focus to nowhere, then back to the window.
        focus(0, 0)
        wait_for("event: WillResignActive")
        focus(window, 2)
        wait_for("event: DidBecomeActive")
        sent = subprocess.run([player, "open-url", "pavotest://window", "--data-dir", data],
                              capture_output=True, text=True, timeout=WAIT)
        print(sent.stdout.strip(), flush=True)
        wait_for("event: OpenUrl pavotest://window")
        return 0
    finally:
        proc.terminate()
        proc.wait(timeout=WAIT)


if __name__ == "__main__":
    sys.exit(main())
