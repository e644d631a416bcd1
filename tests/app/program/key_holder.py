#!/usr/bin/python3
"""A second X client for the quick panel tests.

key_holder.py --bind <keybinder accelerator>: holds the global shortcut, prints "ready" and waits.
key_holder.py --window: shows a small window of its own, prints its X window id and waits."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
gi.require_version("Keybinder", "3.0")
from gi.repository import GdkX11, Gtk, Keybinder  # noqa: E402,F401


def main():
    if sys.argv[1] == "--bind":
        Keybinder.init()
        if not Keybinder.bind(sys.argv[2], lambda *_: None):
            print("failed", flush=True)
            return 1
        print("ready", flush=True)
    else:
        window = Gtk.Window(title="Other program")
        window.set_default_size(300, 200)
        window.show_all()
        while Gtk.events_pending():
            Gtk.main_iteration()
        print(window.get_window().get_xid(), flush=True)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
