"""The X server's own screen saver, asked over a connection of this process (libX11, libXss)."""
import ctypes
import os
import time

from with_xvfb import Display

_x11 = ctypes.CDLL("libX11.so.6")
_xss = ctypes.CDLL("libXss.so.1")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XSetScreenSaver.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int]
_x11.XForceScreenSaver.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]


class _Info(ctypes.Structure):
    _fields_ = [("window", ctypes.c_ulong), ("state", ctypes.c_int), ("kind", ctypes.c_int),
                ("til_or_since", ctypes.c_ulong), ("idle", ctypes.c_ulong), ("eventMask", ctypes.c_ulong)]


_xss.XScreenSaverAllocInfo.restype = ctypes.POINTER(_Info)
_xss.XScreenSaverQueryInfo.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_Info)]
_x11.XFree.argtypes = [ctypes.c_void_p]

SCREEN_SAVER_ON = 1
SCREEN_SAVER_RESET = 0
# The timeout set here, and the idle time (as the server itself counts it) after which a screen
# saver that is still off is held: well past the timeout, so that the server's timer has run.
TIMEOUT_SECONDS = 1
HELD_AFTER_IDLE_MS = 3000


class _Connection:
    """A connection to $DISPLAY with the screen saver's timeout set to one second (the server's
    setting, left so) and its timer started again."""

    def __enter__(self):
        self.display = _x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display " + os.environ.get("DISPLAY", ""))
        _x11.XSetScreenSaver(self.display, TIMEOUT_SECONDS, 0, 1, 0)
        _x11.XForceScreenSaver(self.display, SCREEN_SAVER_RESET)
        _x11.XSync(self.display, 0)
        return self

    def __exit__(self, *exc):
        _x11.XCloseDisplay(self.display)

    def query(self):
        """(whether the screen saver is on, milliseconds without input) as the server answers."""
        info = _xss.XScreenSaverAllocInfo()
        try:
            _xss.XScreenSaverQueryInfo(self.display, _x11.XDefaultRootWindow(self.display), info)
            return info.contents.state == SCREEN_SAVER_ON, info.contents.idle
        finally:
            _x11.XFree(info)


def comes_on_when_idle(limit):
    """Whether the screen saver comes on by itself within `limit` seconds without input."""
    with _Connection() as connection:
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if connection.query()[0]:
                return True
            time.sleep(0.05)
        return False


def held():
    """Whether the screen saver stays off although the server has counted well past its timeout
    without input. The last answer is read in a request after the one that saw that idle time, so
    that the server has gone through its timers in between."""
    with _Connection() as connection:
        while True:
            on, idle = connection.query()
            if on:
                return False
            if idle >= HELD_AFTER_IDLE_MS:
                return not connection.query()[0]
            time.sleep(0.05)


class ServerWithoutScreenSaver:
    """A display of its own whose server lacks the MIT-SCREEN-SAVER extension; `display` is its name."""

    def __init__(self):
        self.server = Display(["-extension", "MIT-SCREEN-SAVER", "-screen", "0", "1024x768x24"])
        self.display = self.server.name

    def close(self):
        self.server.close()
