#!/usr/bin/python3
"""Quick flips between texts and pictures in the preview of the real program: whatever the
window shows under a file's title is that file's (or the window's own colour, or a waiting
line), never the file before it, also when the page is too busy to take the next file for a
while; and the window's "still loading" note is drawn whole, its text and Close, or not at all.
Every screen of the window taken between two equal readings of its title is checked.

Run as: preview_flips_test.py <path of the program> [unittest arguments]"""
import os
import re
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import wait_until  # noqa: E402
sys.path.insert(0, HERE)
from preview_bounds_test import PreviewWindow, alive, png  # noqa: E402
from stuck_mount_test import product_constant  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
SHOTS = os.environ.get("BRISKLET_SCREENSHOTS")
STILL_LOADING = product_constant("app/peek.h", "kPeekStillLoading") / 1000
PICTURES = {"red.png": 0xD04030, "blue.png": 0x2050E0, "green.png": 0x33AA77,
            "violet.png": 0x8040C0, "orange.png": 0xE08020, "teal.png": 0x20A0A0}
# A text is known by how many lines of blocks it starts with.
TEXTS = {"one.txt": 1, "two.txt": 2, "three.txt": 3, "four.txt": 4, "five.txt": 5, "six.txt": 6}
# The note's surface, its Close button (the accent) and its text, light theme.
NOTE, ACCENT = (0xFF, 0xFB, 0xF4), (0x3A, 0x6F, 0xD8)
# The page's header, the part of the body a text starts in, the part the note is drawn in.
HEADER = 56
TEXT_STRIP = (20, 110)
NOTE_BAND = 110


def text_file(path, lines):
    """`lines` lines of blocks, each after a blank line, then far below the window dots enough to
    list it among the large files."""
    with open(path, "w") as f:
        f.write("".join("\n" + "\u2588" * 24 + "\n" for _ in range(lines)))
        f.write("\n" * 60)
        f.write(("." * 79 + "\n") * 14_000)


def near(pixel, wanted, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, wanted))


class Screen:
    """The window's pixels (RGB, row by row)."""

    def __init__(self, data, width, height):
        self.data, self.width, self.height = data, width, height

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def count(self, wanted, tolerance, left, top, right, bottom, step=2):
        return sum(1 for y in range(top, bottom, step) for x in range(left, right, step)
                   if near(self.at(x, y), wanted, tolerance))

    def dark_rows(self, left, right, top, bottom):
        """Runs of rows with dark pixels between `left` and `right`."""
        runs, inside = 0, False
        for y in range(top, bottom):
            dark = any(max(self.at(x, y)) < 100 for x in range(left, right, 2))
            runs += dark and not inside
            inside = dark
        return runs


class PreviewFlipsTest(PreviewWindow, unittest.TestCase):
    def capture(self):
        x, y, width, height = self.geometry
        out = subprocess.run(["import", "-silent", "-window", "root", "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                              "-depth", "8", "rgb:-"], capture_output=True, env=self.env).stdout
        return Screen(out, width, height) if len(out) == 3 * width * height else None

    def title(self):
        return self.xdotool("getwindowname", self.window).strip()

    def content(self, screen):
        """The file the screen shows (by its colour, or its lines of blocks), or None."""
        middle = screen.at(screen.width // 2, (screen.height + HEADER) // 2)
        for name, rgb in PICTURES.items():
            if near(middle, (rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF), 8):
                return name
        lines = screen.dark_rows(*TEXT_STRIP, HEADER, screen.height - NOTE_BAND)
        return next((name for name, count in TEXTS.items() if count == lines), None)

    def note(self, screen):
        """None without the note; else whether it is drawn whole: its text and its Close."""
        band = (0, screen.height - NOTE_BAND, screen.width, screen.height)
        if screen.count(NOTE, 2, *band) < 1000:
            return None
        return screen.count(ACCENT, 12, *band) > 40 and screen.count((0x2A, 0x25, 0x20), 40, *band) > 20

    def look(self):
        """One screen between two equal readings of the title: checked, and answered with the
        title, what it shows and its note; None when the title changed meanwhile."""
        before = self.title()
        screen = self.capture()
        if screen is None or self.title() != before:
            return None
        shown, note = self.content(screen), self.note(screen)
        self.looks += 1
        if shown is not None and shown != before:
            self.fail("%s shown under the title %r (look %d)" % (shown, before, self.looks))
        if note is False:
            self.fail("the note is drawn without its text or its Close, under %r (look %d)" % (before, self.looks))
        return before, shown, note

    def watch_until(self, wanted, timeout=90):
        """Looks until `wanted` says yes to a look, every look checked."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            seen = self.look()
            if seen is not None and wanted(*seen):
                return seen
        self.fail("not seen within %s s" % timeout)

    def flip(self, name):
        shown = self.program.invoke("module_call", {"id": "disk.usage", "method": "preview",
                                                    "args": {"node": self.nodes[name]}})
        self.assertIsNone(self.program.invoke("peek_open", {"path": shown["path"], "caller": "main"}, timeout=120))

    def test_quick_flips_show_each_files_content_only_under_its_title_and_the_note_whole(self):
        folder = self.start_program("Documents")
        main_pages = self.web_processes()
        for name, rgb in PICTURES.items():
            png(os.path.join(folder, name), rgb)
            with open(os.path.join(folder, name), "ab") as f:
                f.write(bytes(1_100_000))
        for name, lines in TEXTS.items():
            text_file(os.path.join(folder, name), lines)
        self.program.invoke("module_call", {"id": "disk.usage", "method": "start_scan", "args": {"target": "home"}})
        self.program.wait_event("disk.usage", "finished", timeout=120)
        rows = self.program.invoke("module_call", {"id": "disk.usage", "method": "large_files"})
        self.nodes = {os.path.basename(r["path"]): r["id"] for r in rows}
        self.assertLessEqual(set(PICTURES) | set(TEXTS), set(self.nodes))
        self.looks = 0

        order = [name for pair in zip(TEXTS, PICTURES) for name in pair]
        self.geometry = self.preview(os.path.join(folder, order[-1]))
        self.window = self.xdotool("search", "--onlyvisible", "--name", "^%s$" % order[-1]).split()[0]
        self.watch_until(lambda title, shown, note: shown == order[-1])
        page = wait_until(lambda: self.web_processes() - main_pages, timeout=60)
        self.assertEqual(len(page), 1, page)
        page = page.pop()
        self.addCleanup(lambda: alive(page) and os.kill(page, signal.SIGCONT))
        for step, name in enumerate(order):
            busy = step in (4, 9)
            if busy:
                # A page too busy to take the next file for a while, as on a loaded machine.
                os.kill(page, signal.SIGSTOP)
            self.flip(name)
            if busy:
                # The window's own note, drawn whole over the busy page, under the new title.
                try:
                    self.watch_until(lambda title, shown, note: title == name and note, timeout=60 + STILL_LOADING)
                    if SHOTS:
                        os.makedirs(SHOTS, exist_ok=True)
                        subprocess.run(["import", "-silent", "-window", "root",
                                        os.path.join(SHOTS, "flips-still-loading-%d.png" % step)], env=self.env)
                finally:
                    os.kill(page, signal.SIGCONT)
            if step % 3 != 2 or busy:
                self.watch_until(lambda title, shown, note: title == name and shown == name)
            else:
                # The next flip comes while this file may still be coming.
                self.look()
        self.assertIsNone(self.program.invoke("peek_close"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
