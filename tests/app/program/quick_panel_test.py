#!/usr/bin/python3
"""The quick panel of the real program under a virtual display of 1280x800.

Run as: quick_panel_test.py <path of the program> [unittest arguments]"""
import os
import re
import select
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_test  # noqa: E402
from program_test import Home, wait_until  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SETTINGS = 'schema_version = 1\n\n[modules]\n\n[modules."search.files"]\n\n[modules."search.files".choices]\nquick_key = "ctrl_alt_space"\n'


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout


def panel(with_window=False):
    """(x, y, width, height) of the visible 720-wide program window (and its id first, with
    `with_window`), or None."""
    for window in xdotool("search", "--onlyvisible", "--name", "^Brisklet$").split():
        geometry = xdotool("getwindowgeometry", window)
        size = re.search(r"Geometry: (\d+)x(\d+)", geometry)
        at = re.search(r"Position: (-?\d+),(-?\d+)", geometry)
        if size and at and int(size.group(1)) == 720:
            found = (int(at.group(1)), int(at.group(2)), int(size.group(1)), int(size.group(2)))
            return (window, *found) if with_window else found
    return None


def panel_in_front():
    """Whether the panel is shown and has the keyboard focus: a press of the shortcut hides only
    such a panel."""
    shown = panel(with_window=True)
    return bool(shown) and xdotool("getwindowfocus").strip() == shown[0]


class QuickPanelTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        with open(os.path.join(self.home.data, "config.toml"), "w") as f:
            f.write(SETTINGS)
        self.helpers = []

    def tearDown(self):
        for helper in self.helpers:
            helper.kill()
            helper.wait()
            helper.stdout.close()
        self.home.close()

    def helper(self, *args):
        process = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "key_holder.py"), *args],
                                   stdout=subprocess.PIPE, text=True)
        self.helpers.append(process)
        ready, _, _ = select.select([process.stdout], [], [], program_test.LIMIT)
        self.assertTrue(ready, "the helper client answered")
        return process.stdout.readline().strip()

    def start_program(self):
        program = self.home.start("--tray")
        self.assertTrue(wait_until(lambda: os.path.exists(self.home.socket())), self.home.stderr_of(program))
        return program

    def press_until(self, predicate):
        """Presses the shortcut (again while nothing happens: the key may be grabbed late)."""
        for _ in range(8):
            xdotool("key", "ctrl+alt+space")
            found = wait_until(predicate, timeout=45)
            if found:
                return found
        return None

    def test_shortcut_shows_the_panel_and_a_second_press_or_another_window_hides_it(self):
        program = self.start_program()
        shown = self.press_until(panel)
        self.assertEqual(shown, (280, 160, 720, 64), self.home.stderr_of(program))

        # A press while the one before is still being handled is dropped: pressed again then.
        self.assertTrue(wait_until(panel_in_front), "the shown panel takes the focus")
        self.assertTrue(self.press_until(lambda: panel() is None), "a second press hides it")

        self.assertTrue(self.press_until(panel), "and the next one shows it again")
        self.assertTrue(wait_until(panel_in_front), "the shown panel takes the focus")
        other = self.helper("--window")
        xdotool("windowfocus", "--sync", other)
        self.assertTrue(wait_until(lambda: panel() is None), "turning to another window hides it")
        self.assertIsNone(program.poll())

    def test_a_shortcut_held_by_another_client_is_reported(self):
        self.assertEqual(self.helper("--bind", "<Ctrl><Alt>space"), "ready")
        program = self.start_program()
        self.assertTrue(wait_until(lambda: "[quick] could not register the shortcut: " in self.home.stderr_of(program)),
                        self.home.stderr_of(program))
        self.assertIsNone(program.poll())


if __name__ == "__main__":
    program_test.PROGRAM = sys.argv.pop(1)
    unittest.main()
