#!/usr/bin/python3
"""The desktop file indexer's bus name, as it is while starting or once started.

Run as: fake_indexer.py starting       -- the name is owned, the indexer's object is not there yet
        fake_indexer.py STATUS PROGRESS -- the object answers GetStatus and GetProgress
"ready" is printed once the name is owned."""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.Tracker3.Miner.Files"
PATH = "/org/freedesktop/Tracker3/Miner/Files"
INTERFACE = "org.freedesktop.Tracker3.Miner"


class Miner(dbus.service.Object):
    def __init__(self, bus, status, progress):
        super().__init__(bus, PATH)
        self.status = status
        self.progress = progress

    @dbus.service.method(INTERFACE, in_signature="", out_signature="s")
    def GetStatus(self):
        return self.status

    @dbus.service.method(INTERFACE, in_signature="", out_signature="d")
    def GetProgress(self):
        return self.progress


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    miner = None if sys.argv[1] == "starting" else Miner(bus, sys.argv[1], float(sys.argv[2]))
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, miner


if __name__ == "__main__":
    main()
