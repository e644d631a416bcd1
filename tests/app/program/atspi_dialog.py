#!/usr/bin/python3
"""Reads a dialog that a process shows, through the accessibility bus, as a screen reader would.

Run as: atspi_dialog.py <process id> [seconds]
Prints one JSON line, {"role", "name" (the accessible name), "texts", "buttons"} of the first
dialog or alert of that process, or {} when none appears within the time (default 60 s). The
process must run with its accessibility bridge on (no NO_AT_BRIDGE) on the same session bus."""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

DIALOG_ROLES = (Atspi.Role.ALERT, Atspi.Role.DIALOG)


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def walk(node):
    yield node
    for child in children(node):
        yield from walk(child)


def dialog_of(pid):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        try:
            if app.get_process_id() != pid:
                continue
            for window in children(app):
                if window.get_role() in DIALOG_ROLES:
                    return window
        except GLib.Error:
            continue  # an application that went away while it was read
    return None


def describe(dialog):
    texts, buttons = [], []
    for node in walk(dialog):
        role = node.get_role()
        if role == Atspi.Role.LABEL and node.get_name():
            texts.append(node.get_name())
        elif role == Atspi.Role.PUSH_BUTTON:
            buttons.append(node.get_name())
    return {"role": dialog.get_role_name(), "name": dialog.get_name(), "texts": texts, "buttons": buttons}


def main():
    pid = int(sys.argv[1])
    limit = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    end = time.monotonic() + limit
    found = {}
    while time.monotonic() < end:
        try:
            dialog = dialog_of(pid)
            if dialog is not None:
                found = describe(dialog)
                if found["texts"] and found["buttons"]:
                    break
        except GLib.Error:
            pass
        time.sleep(0.2)
    print(json.dumps(found, ensure_ascii=False), flush=True)


if __name__ == "__main__":
    main()
