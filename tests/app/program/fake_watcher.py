#!/usr/bin/python3
"""A small StatusNotifierWatcher on the session bus, enough for a tray icon to register.

When an item registers, it reads the item's menu over the dbusmenu interface, prints the top-level
labels as one JSON line on standard output, then clicks the item whose label is given with
--click (if any) and keeps serving until it is killed."""
import argparse
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"


class Watcher(dbus.service.Object):
    def __init__(self, bus, click):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.click = click
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        self.items.append(sender + path)
        self.StatusNotifierItemRegistered(sender + path)
        GLib.timeout_add(300, self.inspect, sender, path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    def inspect(self, sender, path):
        item = self.bus.get_object(sender, path)
        props = dbus.Interface(item, dbus.PROPERTIES_IFACE)
        menu_path = props.Get("org.kde.StatusNotifierItem", "Menu")
        menu = dbus.Interface(self.bus.get_object(sender, menu_path), "com.canonical.dbusmenu")
        _, layout = menu.GetLayout(0, -1, [])
        entries = []
        for child in layout[2]:
            child_id, child_props = int(child[0]), child[1]
            label = str(child_props.get("label", ""))
            kind = str(child_props.get("type", "standard"))
            entries.append({"id": child_id, "label": label, "type": kind,
                            "enabled": bool(child_props.get("enabled", True))})
        title = str(props.Get("org.kde.StatusNotifierItem", "Title"))
        print(json.dumps({"title": title, "entries": entries}), flush=True)
        for entry in entries:
            if self.click and entry["label"] == self.click:
                menu.Event(entry["id"], "clicked", dbus.Int32(0), dbus.UInt32(0))
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--click")
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(WATCHER, bus)
    watcher = Watcher(bus, args.click)
    print(json.dumps({"ready": True}), flush=True)
    GLib.MainLoop().run()
    del name, watcher


if __name__ == "__main__":
    sys.exit(main())
