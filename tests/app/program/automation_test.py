#!/usr/bin/python3
"""The real program driven through WebKitWebDriver with the helper in tests/support.

Run as: automation_test.py <path of the program> [unittest arguments]"""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from program_driver import START_LIMIT, BridgeError, Program  # noqa: E402

PROGRAM = None


class AutomationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = Program(PROGRAM).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.program.close()

    def test_app_info_from_a_fresh_data_folder(self):
        info = self.program.invoke("app_info")
        self.assertEqual(info["version"], "0.3.0")
        self.assertEqual(info["language"], "en")
        self.assertTrue(info["needs_onboarding"])
        self.assertEqual(self.program.script("return location.href;"), "brisklet://localhost/index.html")

    def test_module_call_round_trip_and_refusals(self):
        cases = [
            ({"id": "no.such", "method": "scan"}, {"key": "error.module.not_found", "params": {"id": "no.such"}}),
            ({"method": "scan"}, "invalid args `id` for command `module_call`: missing required key id"),
        ]
        for args, rejection in cases:
            with self.subTest(args=args), self.assertRaises(BridgeError) as caught:
                self.program.invoke("module_call", args)
            self.assertEqual(caught.exception.value, rejection)
        with self.assertRaises(BridgeError) as caught:
            self.program.invoke("no_such_command")
        self.assertEqual(caught.exception.value, "command no_such_command not found")

    def test_module_events_reach_the_session_through_the_page_bridge(self):
        # The page's bridge hands "module-event" to its listeners as it does for the shell.
        deliver = """
            document.dispatchEvent(new CustomEvent("brisklet:event", { detail: JSON.stringify(
              { event: "module-event", payload: { module: arguments[0], name: arguments[1], payload: arguments[2] } }) }));
        """
        self.program.script(deliver, "disk.usage", "progress", {"done": 1})
        self.program.script(deliver, "disk.usage", "progress", {"done": 2})
        self.assertEqual(self.program.wait_event("disk.usage", "progress", 5), {"done": 1})
        self.assertEqual(self.program.wait_event("disk.usage", "progress", 5), {"done": 2})
        with self.assertRaises(TimeoutError):
            self.program.wait_event("disk.usage", "progress", 0.2)


class RefusedTest(unittest.TestCase):
    def test_without_the_variable_the_program_starts_as_usual_and_refuses_the_session(self):
        program = Program(PROGRAM, automation=False)
        try:
            # An allowed session is ready within seconds of the window; a refused one never answers.
            with self.assertRaises(TimeoutError):
                program.start(session_limit=15)
            end = time.monotonic() + START_LIMIT
            windows = []
            while not windows and time.monotonic() < end:
                windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Brisklet$"],
                                         env=program.env, capture_output=True, text=True).stdout.split()
                time.sleep(0.1)
            self.assertTrue(windows, "the main window is up: --automation was an ordinary argument")
        finally:
            program.close()


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
