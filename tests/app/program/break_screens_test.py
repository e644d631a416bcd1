#!/usr/bin/python3
"""The break screens of the real program under a virtual display with a compositor.

Run as: break_screens_test.py <path of the program> [unittest arguments]"""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from program_driver import Program, end_process, key_until_event, wait_until  # noqa: E402

PROGRAM = None
LIMIT = 180.0



class BreakScreensTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = Program(PROGRAM)
        with open(os.path.join(cls.program.data, "config.toml"), "w") as f:
            f.write('schema_version = 1\nmode = "companion"\n')
        cls.program.start()
        # Real transparency for the break windows' backdrop.
        cls.compositor = subprocess.Popen(["xcompmgr", "-n"], env=cls.program.env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        end_process(cls.compositor)
        cls.program.close()

    def run_x(self, *args):
        return subprocess.run(list(args), env=self.program.env, capture_output=True, text=True).stdout

    def windows(self):
        """(id, x, y, width, height) of every visible window titled as the program."""
        found = []
        for wid in self.run_x("xdotool", "search", "--onlyvisible", "--name", "^Brisklet$").split():
            geometry = {}
            for line in self.run_x("xdotool", "getwindowgeometry", "--shell", wid).splitlines():
                key, _, value = line.partition("=")
                geometry[key] = int(value) if value.lstrip("-").isdigit() else value
            if "WIDTH" in geometry:
                found.append((wid, geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"]))
        return found

    def windows_sized(self, width, height):
        return [w for w in self.windows() if w[3] == width and w[4] == height]

    def pixel(self, x, y):
        """The screen's colour at (x, y) as (r, g, b), 0-255."""
        text = self.run_x("import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-")
        body = text.splitlines()[-1]
        r, g, b = body.split("(")[1].split(")")[0].split(",")[:3]
        return tuple(int(float(v)) for v in (r, g, b))

    def call_reminder(self, method, args=None):
        body = {"id": "reminder.break", "method": method}
        if args is not None:
            body["args"] = args
        return self.program.invoke("module_call", body)

    def test_1_a_break_covers_the_screen_and_escape_ends_it(self):
        main = wait_until(lambda: self.windows_sized(880, 620))
        self.assertTrue(main, "the main window is up")
        inside_main = (main[0][1] + 40, main[0][2] + 40)
        self.assertGreater(sum(wait_until(lambda: self.pixel(*inside_main) if sum(self.pixel(*inside_main)) > 450 else None)), 450,
                           "the main page is light before the break")

        self.call_reminder("preview")
        self.assertEqual(self.program.wait_event("reminder.break", "break", LIMIT)["reason"], "sitting")
        screens = wait_until(lambda: [w for w in self.windows() if w[1:] == (0, 0, 1280, 800)])
        self.assertEqual(len(screens), 1, self.windows())
        # The dark backdrop lies over the main window and the bare screen alike.
        darkened = wait_until(lambda: sum(self.pixel(*inside_main)) < 250)
        self.assertTrue(darkened, "the backdrop covers the main window: %s" % (self.pixel(*inside_main),))
        # The backdrop fades in: the bare screen's corner darkens as far as the main window's part.
        self.assertTrue(wait_until(lambda: sum(self.pixel(5, 795)) < 120), "the backdrop covers the bare screen: %s"
                        % (self.pixel(5, 795),))

        # Escape skips at once (a medium break may be skipped from the start); the key is sent
        # again until the page has loaded and heard it.
        ended = key_until_event(self.program, "Escape", "reminder.break", "break_end", LIMIT)
        self.assertEqual(ended, {"outcome": "skipped"})
        self.assertTrue(wait_until(lambda: not [w for w in self.windows() if w[1:] == (0, 0, 1280, 800)], timeout=LIMIT),
                        "every break window is closed")
        self.assertTrue(wait_until(lambda: sum(self.pixel(*inside_main)) > 450, timeout=LIMIT),
                        "the main page shows again")

    def test_2_a_light_break_is_a_corner_card_that_ends_itself(self):
        self.program.invoke("set_module_choice", {"id": "reminder.break", "choice": "intensity", "value": "light"})
        self.call_reminder("preview")
        opened = time.monotonic()
        card = wait_until(lambda: self.windows_sized(440, 148))
        self.assertTrue(card, self.windows())
        self.assertEqual(card[0][1:3], (824, 636))
        self.assertEqual(self.program.wait_event("reminder.break", "break_end", 60 + LIMIT), {"outcome": "done"})
        self.assertGreater(time.monotonic() - opened, 15)
        self.assertTrue(wait_until(lambda: not self.windows_sized(440, 148), timeout=LIMIT), "the card is gone")


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
