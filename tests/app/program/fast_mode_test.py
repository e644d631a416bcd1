#!/usr/bin/python3
"""Fast mode through the real program run as root: the settings switch turns it on in process and
off again, with no pkexec.

Run as: fast_mode_test.py <path of the program> [unittest arguments]"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from program_driver import Program  # noqa: E402

PROGRAM = None
SWITCH = '#module-list [data-module="search.files"] input[data-fast="setting"]'


class FastModeTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("fast mode runs in process only as root, like CI")
        self.program = Program(PROGRAM)
        # The first-start questions are answered already, so the page goes on to the settings list.
        with open(os.path.join(self.program.data, "config.toml"), "w") as config:
            config.write('schema_version = 1\nmode = "companion"\nnotice_version = 10\n')
        self.program.__enter__()

    def tearDown(self):
        self.program.close()

    def switch_state(self, timeout=60.0):
        """(checked, disabled) of the settings switch once it is drawn."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            state = self.program.script(
                "const s = document.querySelector(arguments[0]); return s && [s.checked, s.disabled];", SWITCH)
            if state:
                return state
            time.sleep(0.1)
        self.fail("the fast-mode switch was never drawn")

    def click(self):
        self.program.script("document.querySelector(arguments[0]).click();", SWITCH)

    def status(self):
        return self.program.invoke("module_call", {"id": "disk.usage", "method": "fast_status"})

    def test_the_settings_switch_turns_fast_mode_on_in_process_and_off(self):
        self.assertEqual(self.status(), {"available": True, "enabled": False})
        self.assertEqual(self.switch_state(), [False, False])
        self.click()
        self.assertEqual(self.program.wait_event("search.files", "fast", 60), {"enabled": True})
        self.assertEqual(self.status(), {"available": True, "enabled": True})
        end = time.monotonic() + 30
        while self.switch_state() != [True, False] and time.monotonic() < end:
            time.sleep(0.1)
        self.assertEqual(self.switch_state(), [True, False])
        self.click()
        self.assertEqual(self.program.wait_event("search.files", "fast", 60), {"enabled": False})
        self.assertEqual(self.status(), {"available": True, "enabled": False})


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
