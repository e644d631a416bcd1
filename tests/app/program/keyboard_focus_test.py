#!/usr/bin/python3
"""The keyboard's way through the real program under a window manager (openbox): the context-menu
key never brings up the web engine's own menu, a preview opened by a key takes the focus and its
Escape closes it and gives the focus back, a break screen gives the focus back when it ends, and
the menu keys on the Disk map open the selected tile's own menu and give the focus back to the map.

Run as: keyboard_focus_test.py <path of the program> [unittest arguments]"""
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import Program, key_until_event, wait_until  # noqa: E402

PROGRAM = None
LIMIT = 180.0
SHOTS = os.environ.get("BRISKLET_SCREENSHOTS")

# Keys the page heard, kept for the test to read.
LISTEN = """
window.__heard = [];
for (const name of ["keydown", "contextmenu"])
  document.addEventListener(name, (event) => window.__heard.push(name === "keydown" ? event.key : "contextmenu"), true);
"""


class KeyboardFocusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = Program(PROGRAM, window_manager=True)
        with open(os.path.join(cls.program.data, "config.toml"), "w") as f:
            f.write('schema_version = 1\nmode = "companion"\nnotice_version = 10\n')  # past the onboarding
        cls.program.start()

    @classmethod
    def tearDownClass(cls):
        cls.program.close()

    def run_x(self, *args):
        return subprocess.run(list(args), env=self.program.env, capture_output=True, text=True).stdout.strip()

    def main_window(self):
        for wid in self.run_x("xdotool", "search", "--onlyvisible", "--name", "^Brisklet$").split():
            if "Geometry: 880x620" in self.run_x("xdotool", "getwindowgeometry", wid):
                return wid
        return None

    def viewable(self, window):
        """Whether the window is mapped and shown."""
        return "IsViewable" in self.run_x("xwininfo", "-id", window)

    def focused(self):
        """The window the window manager has active, as xdotool names it."""
        return self.run_x("xdotool", "getactivewindow")

    def viewable_tops(self):
        """The viewable windows at the top of the tree: a popup menu is one of them."""
        tree = self.run_x("xwininfo", "-root", "-children")
        ids = [line.split()[0] for line in tree.splitlines() if line.strip().startswith("0x")]
        return [w for w in ids if "IsViewable" in self.run_x("xwininfo", "-id", w)]

    def heard(self):
        return self.program.script("return window.__heard || [];")

    def activate_main(self):
        main = wait_until(self.main_window, timeout=LIMIT)
        self.assertTrue(main, "the main window is up")
        self.run_x("xdotool", "windowactivate", "--sync", main)
        self.assertTrue(wait_until(lambda: self.focused() == main, timeout=LIMIT), "the main window has the focus")
        return main

    def shot(self, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            time.sleep(2)  # the page draws what it was sent
            subprocess.run(["import", "-silent", "-window", "root", os.path.join(SHOTS, name)], env=self.program.env)

    def test_1_the_context_menu_key_never_shows_the_engines_menu(self):
        self.activate_main()
        self.program.script(LISTEN)
        before = set(self.viewable_tops())
        self.run_x("xdotool", "key", "shift+F10")
        self.assertTrue(wait_until(lambda: "contextmenu" in self.heard(), timeout=LIMIT), self.heard())
        # A menu of the engine's would hold the keyboard: the page hears the next key only without one.
        self.run_x("xdotool", "key", "x")
        self.assertTrue(wait_until(lambda: "x" in self.heard(), timeout=LIMIT), "a menu took the keyboard: %s" % self.heard())
        self.run_x("xdotool", "key", "Menu")
        self.assertTrue(wait_until(lambda: self.heard().count("contextmenu") == 2, timeout=LIMIT), self.heard())
        self.run_x("xdotool", "key", "y")
        self.assertTrue(wait_until(lambda: "y" in self.heard(), timeout=LIMIT), "a menu took the keyboard: %s" % self.heard())
        self.assertEqual(set(self.viewable_tops()) - before, set(), "no menu window came up")
        self.shot("context-menu-key.png")

    def test_2_a_preview_opened_by_a_key_takes_the_focus_and_gives_it_back(self):
        documents = os.path.join(self.program.root, "Documents")
        os.makedirs(documents, exist_ok=True)
        doc = os.path.join(documents, "keyboard.pdf")
        with open(os.path.join(ROOT, "tests", "fixtures", "zip", "report.pdf"), "rb") as pdf, open(doc, "wb") as f:
            f.write(pdf.read())
            f.write(b"\n%" + os.urandom(1_200_000))  # above the scan's small-file bucket
        self.assertEqual(self.program.show_by_scan("home", "keyboard.pdf"), doc)
        main = self.activate_main()

        def preview():
            found = self.run_x("xdotool", "search", "--onlyvisible", "--name", "^keyboard.pdf$").split()
            return found[0] if found else None

        # Opened by a click, the preview leaves the focus where it was; by a key, it takes it.
        self.assertIsNone(self.program.invoke("peek_open", {"path": doc, "caller": "main"}, timeout=LIMIT))
        self.assertTrue(wait_until(preview, timeout=LIMIT))
        self.assertTrue(wait_until(lambda: self.focused() == main, timeout=LIMIT), "the main window keeps the focus")
        self.assertIsNone(self.program.invoke("peek_close"))
        self.assertTrue(wait_until(lambda: preview() is None, timeout=LIMIT))
        self.assertIsNone(self.program.invoke("peek_open", {"path": doc, "caller": "main", "keyboard": True}, timeout=LIMIT))
        window = wait_until(preview, timeout=LIMIT)
        self.assertTrue(window, "the preview shows")
        self.assertTrue(wait_until(lambda: self.focused() == window, timeout=LIMIT), "the preview has the focus")
        self.shot("preview-by-key.png")
        # Its own Escape closes it; the window that opened it has the focus again. The key is sent
        # again until the page has loaded and heard it. The preview's own window is asked: a search
        # over every window can come back empty while others come and go.
        deadline = time.monotonic() + LIMIT
        while self.viewable(window) and time.monotonic() < deadline:
            self.run_x("xdotool", "key", "Escape")
            wait_until(lambda: not self.viewable(window), timeout=3)
        self.assertFalse(self.viewable(window), "Escape in the preview closes it")
        self.assertTrue(wait_until(lambda: self.focused() == main, timeout=LIMIT), "the main window has the focus again")


    def test_3_a_break_screen_gives_the_focus_back_when_it_ends(self):
        main = self.activate_main()
        self.program.invoke("module_call", {"id": "reminder.break", "method": "preview"})
        self.program.wait_event("reminder.break", "break", LIMIT)
        self.assertTrue(wait_until(lambda: self.focused() not in ("", main), timeout=LIMIT), "the break screen has the focus")
        ended = key_until_event(self.program, "Escape", "reminder.break", "break_end", LIMIT)
        self.assertEqual(ended, {"outcome": "skipped"})
        self.assertTrue(wait_until(lambda: self.focused() == main, timeout=LIMIT), "the main window has the focus again")

    def test_4_the_menu_keys_open_the_selected_tiles_own_menu(self):
        # Folders of distinct sizes, each above the scan's small-file bucket, so the map draws a
        # tile for each of them.
        for at, folder in enumerate(("Music", "Downloads", "Videos", "Pictures")):
            os.makedirs(os.path.join(self.program.root, folder), exist_ok=True)
            with open(os.path.join(self.program.root, folder, "big.bin"), "wb") as f:
                f.write(os.urandom((2 + at) * 1_100_000))
        page = self.program.script
        # The home's scan again, or its first: its summary names the new total.
        done = lambda: page("return document.querySelector('.disk-done')?.textContent ?? '';")
        before = done()
        page("const again = document.querySelector('.disk-rescan'); if (again) { again.click(); return; }"
             "document.querySelector('.target-chip[data-target=\"home\"]')?.click();"
             "document.querySelector('.disk-scan')?.click();")
        self.assertTrue(wait_until(lambda: done() not in ("", before), timeout=LIMIT), "the scan ends")
        page("document.querySelector('[data-section=\"map\"]').click();")
        self.assertTrue(wait_until(lambda: page("return !!document.querySelector('.map-area');"), timeout=LIMIT))
        self.activate_main()
        page("document.querySelector('.map-area').focus();")
        selected = lambda: page("return document.querySelector('.map-status strong, .map-status .status-name')?.textContent"
                                " ?? document.querySelector('.map-status')?.textContent ?? '';")
        state = lambda: page("return {menu: !!document.querySelector('.ctx-menu'),"
                             " focus: document.activeElement?.className ?? ''};")
        seen = set()

        def move():
            """Selects another tile with the arrows, whichever way one lies."""
            before = selected()
            for arrow in ("Right", "Down", "Left", "Up"):
                self.run_x("xdotool", "key", arrow)
                if wait_until(lambda: selected() and selected() != before, timeout=10):
                    return selected()
            self.fail("no arrow selects another tile")

        for key in ("Menu", "shift+F10", "Menu"):
            name = move()
            seen.add(name)
            self.run_x("xdotool", "key", key)
            self.assertTrue(wait_until(lambda: state()["menu"], timeout=LIMIT), "%s opens a menu" % key)
            self.assertEqual(selected(), name, "%s keeps the selected tile" % key)
            self.shot("map-menu-key-%d.png" % len(seen))
            self.run_x("xdotool", "key", "Escape")
            self.assertTrue(wait_until(lambda: not state()["menu"], timeout=LIMIT), "Escape closes the menu")
            self.assertIn("map-area", state()["focus"], "the map has the focus again")
            self.assertEqual(selected(), name, "the tile stays selected")
        self.assertGreaterEqual(len(seen), 2, "menus of two tiles: at most one lies at the map's corner")


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
