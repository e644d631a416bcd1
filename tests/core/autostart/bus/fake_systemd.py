#!/usr/bin/python3
"""A service manager on the session bus that only answers GetUnit and the ActiveState property.

Run as: fake_systemd.py unit=state ...; a unit not named is not loaded (NoSuchUnit). "ready" is
printed once the name is owned."""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.systemd1"


class NoSuchUnit(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.systemd1.NoSuchUnit"


class Unit(dbus.service.Object):
    def __init__(self, bus, path, state):
        super().__init__(bus, path)
        self.state = state

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        if interface == "org.freedesktop.systemd1.Unit" and prop == "ActiveState":
            return dbus.String(self.state, variant_level=1)
        raise dbus.DBusException("org.freedesktop.DBus.Error.UnknownProperty")


class Manager(dbus.service.Object):
    def __init__(self, bus, states):
        super().__init__(bus, "/org/freedesktop/systemd1")
        self.paths = {}
        self.units = []
        for i, (unit, state) in enumerate(states.items()):
            path = "/org/freedesktop/systemd1/unit/u%d" % i
            self.paths[unit] = path
            self.units.append(Unit(bus, path, state))

    @dbus.service.method("org.freedesktop.systemd1.Manager", in_signature="s", out_signature="o")
    def GetUnit(self, unit):
        if unit not in self.paths:
            raise NoSuchUnit("Unit %s not loaded." % unit)
        return dbus.ObjectPath(self.paths[unit])


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    manager = Manager(bus, dict(arg.split("=", 1) for arg in sys.argv[1:]))
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, manager


if __name__ == "__main__":
    main()
