#!/usr/bin/python3
"""A small StatusNotifierWatcher on the session bus, enough for a tray icon to register.

When an item registers, it reads the item's menu over the dbusmenu interface, prints the top-level
labels as one JSON line on standard output (and again each time they have changed), then clicks the item whose label is given with
--click (if any; "Parent/Child" for an item of a submenu) and keeps serving until it is killed.

The program replaces its whole menu on every refresh, and the new menu's items have new ids, so
a click can miss when a refresh lands between reading the layout and clicking: the menu answers
it with an error then. The menu is read once it has been quiet for a moment, and read and
clicked again after every later change until a click is taken; no item is clicked twice. What it
sees and every failed read go to standard error, for a test that waits in vain.

--refuse answers every registration with an error."""
import argparse
import json
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
QUIET_MS = 300
RETRY_MS = 200


class Refused(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.AccessDenied"


class Watcher(dbus.service.Object):
    def __init__(self, bus, click, refuse):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.click = click
        self.refuse = refuse
        self.items = []
        self.printed = None
        self.pending = None
        self.watched = set()

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        if self.refuse:
            log("refused", sender + path)
            raise Refused("not taken")
        log("registered", sender + path)
        self.items.append(sender + path)
        self.StatusNotifierItemRegistered(sender + path)
        self.schedule(sender, path)

    def schedule(self, sender, path, delay=QUIET_MS):
        """(Re)starts the quiet period before the menu is read."""
        if self.pending is not None:
            GLib.source_remove(self.pending)
        self.pending = GLib.timeout_add(delay, self.settled, sender, path)

    def settled(self, sender, path):
        self.pending = None
        try:
            self.inspect(sender, path)
        except dbus.DBusException as e:
            # Not exported yet, or replaced while it was read: try again shortly.
            log("read failed", e.get_dbus_name())
            self.schedule(sender, path, RETRY_MS)
        return False

    def watch_layout(self, sender, path, menu_path):
        if (sender, menu_path) in self.watched:
            return
        self.watched.add((sender, menu_path))
        self.bus.add_signal_receiver(lambda *args: (log("layout updated"), self.schedule(sender, path)),
                                     signal_name="LayoutUpdated", dbus_interface="com.canonical.dbusmenu",
                                     bus_name=sender, path=menu_path)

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
        self.watch_layout(sender, path, menu_path)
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
        line = json.dumps({"title": title, "entries": [{k: e[k] for k in e if k != "id"} for e in entries]})
        if line != self.printed:
            print(json.dumps({"title": title, "entries": entries}), flush=True)
            log("printed", len(entries), "entries")
            self.printed = line
        # "Parent/Child" names an item of a submenu.
        path = self.click.split("/") if self.click else []
        children = layout[2]
        for depth, label in enumerate(path):
            found = next((c for c in children if str(c[1].get("label", "")) == label), None)
            if found is None:
                break
            if depth == len(path) - 1:
                menu.Event(int(found[0]), "clicked", dbus.Int32(0), dbus.UInt32(0))
                log("clicked", self.click)
                self.click = None  # taken: an id the menu no longer has is answered with an error
            children = found[2]


def log(*what):
    print("%.3f" % time.monotonic(), *what, file=sys.stderr, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--click")
    parser.add_argument("--refuse", action="store_true")
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(WATCHER, bus)
    log("name", WATCHER, "owned" if bus.get_name_owner(WATCHER) == bus.get_unique_name() else "queued")
    watcher = Watcher(bus, args.click, args.refuse)
    print(json.dumps({"ready": True}), flush=True)
    GLib.MainLoop().run()
    del name, watcher


if __name__ == "__main__":
    sys.exit(main())
