#!/usr/bin/python3
"""A first start of the real program through its onboarding: agreeing and finishing stores the
mode, and the program's standard error carries no GTK critical on the way.

Run as: onboarding_test.py <path of the program> [unittest arguments]"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from program_driver import Program, wait_until  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
SHOTS = os.environ.get("BRISKLET_SCREENSHOTS")

_CLICK = """
const button = document.querySelector(arguments[0]);
if (!button) return false;
button.click();
return true;
"""


class OnboardingTest(unittest.TestCase):
    def test_finishing_the_onboarding_leaves_no_gtk_critical(self):
        with Program(PROGRAM, window_manager=True) as program:
            self.assertTrue(program.invoke("app_info")["needs_onboarding"])
            self.assertTrue(wait_until(lambda: program.script(_CLICK, '.onboarding-card[data-step="consent"] .primary')),
                            "the consent step shows")
            self.assertTrue(wait_until(lambda: program.script("return !!document.querySelector('.onboarding-card[data-step=\"mode\"]');")),
                            "the mode step shows")
            if SHOTS:
                os.makedirs(SHOTS, exist_ok=True)
                subprocess.run(["import", "-window", "root", os.path.join(SHOTS, "onboarding.png")], env=program.env)
            self.assertTrue(program.script(_CLICK, '.onboarding-card[data-step="mode"] .primary'))
            self.assertTrue(wait_until(lambda: program.script("return !document.querySelector('.onboarding');")),
                            "the dialog goes away")
            self.assertTrue(wait_until(lambda: not program.invoke("app_info")["needs_onboarding"]))
            self.assertEqual(program.invoke("app_info")["mode"], "companion")
            if SHOTS:
                subprocess.run(["import", "-window", "root", os.path.join(SHOTS, "after-onboarding.png")], env=program.env)
            # What the program has written to standard error so far, GTK's messages among them.
            log = program.driver_log()
            self.assertNotIn("-CRITICAL", log)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
