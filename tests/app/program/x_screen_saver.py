"""The X server's own screen saver, asked over a connection of this process (libX11, libXss)."""
import ctypes
import os
import subprocess
import time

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


def starts_when_idle(wait=2.5):
    """Whether the screen saver comes on after `wait` seconds without input, with a timeout of
    one second set here (the server's setting, left so) and its timer started again first."""
    display = _x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display " + os.environ.get("DISPLAY", ""))
    try:
        _x11.XSetScreenSaver(display, 1, 0, 1, 0)
        _x11.XForceScreenSaver(display, SCREEN_SAVER_RESET)
        _x11.XSync(display, 0)
        time.sleep(wait)
        info = _xss.XScreenSaverAllocInfo()
        _xss.XScreenSaverQueryInfo(display, _x11.XDefaultRootWindow(display), info)
        state = info.contents.state
        _x11.XFree(info)
        return state == SCREEN_SAVER_ON
    finally:
        _x11.XCloseDisplay(display)


class ServerWithoutScreenSaver:
    """An Xvfb of its own without the MIT-SCREEN-SAVER extension; `display` is its name."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-extension", "MIT-SCREEN-SAVER",
                                         "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                                        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()
