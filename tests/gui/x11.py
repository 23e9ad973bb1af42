"""Small X11 helpers for GUI tests: find windows and read their state (xdotool, xwininfo), and ask a window to
close the way a window manager's close button does (WM_DELETE_WINDOW, sent through libX11; Xvfb has no window
manager to do it)."""

import ctypes
import ctypes.util
import re
import subprocess
import time


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=10).stdout


def find_window(name, timeout=10.0):
    """The id of the first window whose name matches the regular expression."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ids = run("xdotool", "search", "--name", name).split()
        if ids:
            return ids[0]
        time.sleep(0.1)
    raise AssertionError("no X window named %r" % name)


def window_name(wid):
    return run("xdotool", "getwindowname", wid).rstrip("\n")


def map_state(wid):
    """IsViewable, IsUnMapped, IsUnviewable; None when the window is gone."""
    m = re.search(r"Map State: (\w+)", run("xwininfo", "-id", wid))
    return m.group(1) if m else None


def wait_map_state(wid, state, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if map_state(wid) == state:
            return
        time.sleep(0.05)
    raise AssertionError("window %s is %s, not %s" % (wid, map_state(wid), state))


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(wid):
    """Sends WM_DELETE_WINDOW to the window, as a close button does."""
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(None)
    if not dpy:
        raise RuntimeError("cannot open the X display")
    try:
        ev = _XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = int(wid)
        ev.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.l[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        ev.xclient.l[1] = 0  # CurrentTime
        if not x.XSendEvent(dpy, int(wid), 0, 0, ctypes.byref(ev)):
            raise RuntimeError("XSendEvent failed")
        x.XFlush(dpy)
    finally:
        x.XCloseDisplay(dpy)
