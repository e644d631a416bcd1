#!/usr/bin/python3
"""Stand-ins for logind's Inhibit and the screen saver's Inhibit/UnInhibit on a test bus.

Usage: fake_power_services.py ADDRESS login1|screensaver LOG
Each call is written to LOG as one line; "released" when the inhibitor descriptor handed out
by logind's Inhibit is closed by every holder (the read end sees end of file)."""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

address, which, log_path = sys.argv[1], sys.argv[2], sys.argv[3]


def log(line):
    with open(log_path, "a") as f:
        f.write(line + "\n")


class Login1(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        log(f"inhibit {what}|{who}|{why}|{mode}")
        read_end, write_end = os.pipe()
        GLib.io_add_watch(read_end, GLib.IO_HUP | GLib.IO_IN, self._closed)
        handed = dbus.types.UnixFd(write_end)  # holds its own copy
        os.close(write_end)
        return handed

    def _closed(self, fd, condition):
        if os.read(fd, 1) == b"":
            log("released")
            os.close(fd)
            return False
        return True


class ScreenSaver(dbus.service.Object):
    cookie = 41

    @dbus.service.method("org.freedesktop.ScreenSaver", in_signature="ss", out_signature="u")
    def Inhibit(self, who, why):
        ScreenSaver.cookie += 1
        log(f"screensaver {who}|{why} -> {ScreenSaver.cookie}")
        return dbus.UInt32(ScreenSaver.cookie)

    @dbus.service.method("org.freedesktop.ScreenSaver", in_signature="u", out_signature="")
    def UnInhibit(self, cookie):
        log(f"uninhibit {cookie}")


DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(address)
if which == "login1":
    name = dbus.service.BusName("org.freedesktop.login1", bus)
    Login1(bus, "/org/freedesktop/login1")
else:
    name = dbus.service.BusName("org.freedesktop.ScreenSaver", bus)
    ScreenSaver(bus, "/org/freedesktop/ScreenSaver")
log(f"ready {which}")
GLib.MainLoop().run()
