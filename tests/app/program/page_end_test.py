#!/usr/bin/python3
"""A window whose page process ends, killed from outside as a crashing decoder or engine would end
it, gets its page back in a fresh process at once:
- the preview's page killed (SIGKILL, SIGABRT) while a picture shows: the picture is said not to be
  shown, and the next file shows as ever;
- the main window's and the quick panel's page killed together: the main window comes back at the
  view it showed, and the panel takes keys again;
- every end is in the crash log, with its window and its reason.

Run as: page_end_test.py <path of the program> [unittest arguments]"""
import os
import re
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import program_driver  # noqa: E402
from program_driver import BridgeError, DriverError, crash_records, wait_until  # noqa: E402
sys.path.insert(0, HERE)
from preview_bounds_test import PreviewWindow, near  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
QUICK_KEY = '\n[modules]\n\n[modules."search.files"]\n\n[modules."search.files".choices]\nquick_key = "ctrl_alt_space"\n'
PAST_ONBOARDING = 'schema_version = 1\nmode = "companion"\nnotice_version = 10\n'
CRASHED = "web-process/crashed:0:0"


class PageEndTest(PreviewWindow, unittest.TestCase):
    def records(self):
        return crash_records(self.program.data)

    def ended_in_log(self, window):
        return [r for r in self.records() if (r["thread"], r["at"]) == (window, CRASHED)]

    def page_script(self, body):
        """The main window's page's answer, or None while it has none (its page is loading)."""
        try:
            return self.program.script(body)
        except (DriverError, BridgeError, OSError, TimeoutError):
            return None

    def start_program(self, folder, config=None):
        """Starts the program with `config` as its settings file; answers the path of `folder`, made in its home."""
        self.program = program_driver.Program(PROGRAM)
        if config:
            with open(os.path.join(self.program.data, "config.toml"), "w") as f:
                f.write(config)
        self.program.start()
        self.addCleanup(self.program.close)
        made = os.path.join(self.program.root, folder)
        os.makedirs(made)
        self.env = dict(self.program.env)
        self.pid = self.program_pid()
        return made

    def test_a_preview_whose_page_process_is_killed_shows_the_next_file(self):
        self.documents = self.start_program("Documents", config=PAST_ONBOARDING)
        main_pages = self.web_processes()
        colours = iter([(0x33AA77, "33AA77"), (0x2050E0, "2050E0"), (0xD04030, "D04030")])
        rgb, colour = next(colours)
        shown = self.preview(self.picture("first.png", rgb))
        self.assertTrue(self.shows(shown, colour))
        for number, sent in enumerate((signal.SIGKILL, signal.SIGABRT), start=1):
            with self.subTest(signal=sent.name):
                page = self.web_processes() - main_pages
                self.assertEqual(len(page), 1, page)
                page = page.pop()
                seq = self.program.invoke("peek_current")["seq"]
                os.kill(page, sent)
                # The page comes back in a fresh process, saying that the picture could not be shown.
                self.assertTrue(wait_until(lambda: (self.web_processes() - main_pages) - {page}, timeout=90),
                                "a fresh page process")
                current = self.program.invoke("peek_current")
                self.assertTrue(current["failed"], current)
                self.assertGreater(current["seq"], seq)
                self.assertTrue(wait_until(lambda: len(self.ended_in_log("peek")) == number, timeout=60), self.records())

                rgb, colour = next(colours)
                following = self.picture("next%d.png" % number, rgb)
                self.assertTrue(self.shows(self.preview(following), colour), "the next file shows")
                self.assertFalse(self.program.invoke("peek_current")["failed"])

    def runs_pages(self, pid):
        """Whether the page process has loaded the program's page extension: it runs pages."""
        try:
            with open("/proc/%d/maps" % pid) as f:
                return "libbrisklet-page-process.so" in f.read()
        except OSError:
            return False

    def window_shot(self, window, name):
        path = os.path.join(self.program.root, name)
        subprocess.run(["import", "-silent", "-window", window, path], env=self.env, check=True)
        return path

    def still_shot(self, window):
        """A shot of the window once its view is drawn and still: two shots in a row alike."""
        before = self.window_shot(window, "before.png")

        def still():
            nonlocal before
            again = self.window_shot(window, "again.png")
            if self.differing_share(before, again) < 0.01:
                return True
            before = self.window_shot(window, "before.png")
            return False

        self.assertTrue(wait_until(still, timeout=60), "the window's view never stays still")
        return before

    def differing_share(self, first, second):
        """The share of pixels that differ between two pictures of one size (a caret may blink)."""
        done = subprocess.run(["compare", "-metric", "AE", "-fuzz", "8%", first, second, "null:"],
                              capture_output=True, text=True, env=self.env)
        size = subprocess.run(["identify", "-format", "%w %h", first], capture_output=True, text=True).stdout.split()
        try:
            return float(done.stderr.split()[0]) / (int(size[0]) * int(size[1]))
        except (IndexError, ValueError):
            return 1.0

    def test_the_main_window_and_the_quick_panel_get_their_pages_back(self):
        self.documents = self.start_program("Documents", config=PAST_ONBOARDING + QUICK_KEY)
        # The driver's session ends with the main window's page process: what follows it is seen on the screen.
        self.assertTrue(wait_until(lambda: self.page_script(
            "document.getElementById('tab-search').click(); return location.hash") == "#search", timeout=60))
        main_page = self.web_processes()
        self.assertEqual(len(main_page), 1, main_page)

        def windows(panel):
            found = []
            for window in self.xdotool("search", "--onlyvisible", "--name", "^Brisklet$").split():
                if bool(re.search(r"Geometry: 720x", self.xdotool("getwindowgeometry", window))) == panel:
                    found.append(window)
            return found

        main = windows(panel=False)
        self.assertEqual(len(main), 1, main)
        main = main[0]
        before = self.still_shot(main)
        shown = None
        for _ in range(8):  # the key may be grabbed a moment after the start
            self.xdotool("key", "ctrl+alt+space")
            shown = wait_until(lambda: windows(panel=True), timeout=15)
            if shown:
                break
        self.assertTrue(shown, "the shortcut shows the panel")
        # Killed only once it runs the page: the engine takes a process that ends while it starts for a
        # fault of its own, and ends the program.
        quick_page = wait_until(lambda: {pid for pid in self.web_processes() - main_page if self.runs_pages(pid)},
                                timeout=60)
        self.assertEqual(len(quick_page), 1, quick_page)

        for page in main_page | quick_page:
            os.kill(page, signal.SIGKILL)
        ended = main_page | quick_page
        self.assertTrue(wait_until(lambda: len(self.web_processes() - ended) == 2, timeout=90),
                        "two fresh page processes: %s %s" % (self.web_processes(), self.program.driver_log()[-3000:]))

        # The panel shows again and its page takes keys: a letter typed, then Escape clears the field
        # and Escape again hides the panel (keys pressed before the fresh page has loaded are lost).
        for _ in range(12):
            panel = windows(panel=True)
            if not panel:
                self.xdotool("key", "ctrl+alt+space")
                panel = wait_until(lambda: windows(panel=True), timeout=15)
            if not panel:
                continue
            self.xdotool("windowfocus", panel[0])
            self.xdotool("key", "x", "Escape", "Escape")
            if wait_until(lambda: not windows(panel=True), timeout=10):
                break
        else:
            self.fail("the panel's page never took a key")
        # The main window shows the view it showed.
        self.assertTrue(wait_until(lambda: self.differing_share(before, self.window_shot(main, "after.png")) < 0.01,
                                   timeout=90), "the main window is back at its view")

        self.assertTrue(wait_until(lambda: self.ended_in_log("main") and self.ended_in_log("quick"), timeout=60),
                        self.records())

    def test_four_quick_ends_leave_a_window_that_comes_back(self):
        """Four ends of the main window's page process within about 0.6 s, each once the fresh process
        runs its page: the window loads its page again or says plainly that it did not (never its
        last frame); a second start (what the tray's Open does) gives the window its page back."""
        self.start_program("Documents", config=PAST_ONBOARDING)
        self.assertTrue(wait_until(lambda: self.page_script("return 1") == 1, timeout=60))
        main = wait_until(lambda: self.xdotool("search", "--onlyvisible", "--name", "^Brisklet$").split(), timeout=60)
        self.assertEqual(len(main), 1, main)
        main = main[0]
        before = self.still_shot(main)
        ended = set()
        while len(ended) < 4:
            fresh = wait_until(lambda: {p for p in self.web_processes() - ended if self.runs_pages(p)}, timeout=60,
                               step=0.01)
            self.assertTrue(fresh, "a fresh page process after %d ends" % len(ended))
            for page in fresh:
                os.kill(page, signal.SIGKILL)
                ended.add(page)

        # The page's own background, beside its content, against the window's when the note is in its place.
        def background(shot):
            found = re.search(r"#([0-9A-F]{6})", subprocess.run(
                ["convert", shot, "-crop", "1x1+12+300", "-depth", "8", "txt:-"], capture_output=True, text=True).stdout)
            return found.group(1) if found else None

        page_colour = background(before)

        def back():
            return near(background(self.window_shot(main, "after.png")), page_colour, 2)

        def says():
            colour = background(self.window_shot(main, "after.png"))
            return colour is not None and not near(colour, page_colour, 2)

        def lost():
            return "keeps ending its process" in self.program.driver_log()

        def running():
            return {p for p in self.web_processes() - ended if self.runs_pages(p)}

        # A page process runs the page again, or the window says it does not: never its last frame alone.
        self.assertTrue(wait_until(lambda: lost() or running(), timeout=90), self.program.driver_log()[-3000:])
        if not lost():
            self.assertTrue(wait_until(back, timeout=90), "the window is back at its view")
        else:
            self.assertTrue(wait_until(says, timeout=30),
                            "the window says its page is not loaded, not its last frame")
            # A second start of the program, as the tray's Open does, loads the page again.
            subprocess.run([PROGRAM], env=self.env, timeout=60)
            self.assertTrue(wait_until(lambda: back() and running(), timeout=90),
                            "a second start gives the window its page back")
        # Every end in the log, once: four kills, four records.
        self.assertTrue(wait_until(lambda: len(self.ended_in_log("main")) >= len(ended), timeout=60), self.records())
        self.assertEqual(len(self.ended_in_log("main")), len(ended), self.records())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
