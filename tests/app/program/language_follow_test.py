#!/usr/bin/python3
"""A language set at run time through the shell's set_language command, not through the Settings
page's own choice: the main window follows it at once, the Disk page's finished scan included, and
the language choice shows what the shell now keeps (the language picked, then the system's).

With BRISKLET_SCREENSHOTS set, the Disk page is saved there in English, Japanese and Korean.

Run as: language_follow_test.py <path of the program> [unittest arguments]"""
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import Program, wait_until  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
SHOTS = os.environ.get("BRISKLET_SCREENSHOTS")
LIMIT = 120


def catalog(code):
    with open(os.path.join(ROOT, "ui", "locales", code + ".json"), encoding="utf-8") as f:
        return json.load(f)


# What the page shows of a finished scan, by the catalog key of each text.
SHOWN = {
    "#tab-disk": "nav.disk",
    "#tab-settings": "nav.settings",
    '[data-section="chart"]': "disk.section.chart",
    '[data-section="duplicates"]': "disk.section.duplicates",
    ".disk-rescan": "disk.rescan",
}


class LanguageFollowTest(unittest.TestCase):
    def setUp(self):
        self.program = Program(PROGRAM, window_manager=True)
        home = os.path.join(self.program.root, "home")
        os.makedirs(os.path.join(home, "Videos"))
        with open(os.path.join(home, "Videos", "clip.bin"), "wb") as f:
            f.write(b"\1" * 2_000_000)
        self.program.env["HOME"] = home
        with open(os.path.join(self.program.data, "config.toml"), "w") as f:
            f.write('schema_version = 1\nmode = "companion"\nnotice_version = 10\n')
        self.program.start()
        self.addCleanup(self.program.close)

    def texts(self):
        return self.program.script(
            "return Object.fromEntries(arguments[0].map((s) => [s, document.querySelector(s)?.textContent.trim() ?? null]));",
            list(SHOWN))

    def wanted(self, code):
        texts = catalog(code)
        return {selector: texts[key] for selector, key in SHOWN.items()}

    def shows(self, code):
        """Waits until the main page reads in `code`; answers what it shows when it does not."""
        wanted = self.wanted(code)
        seen = {}

        def done():
            seen.update(lang=self.program.script("return document.documentElement.lang"), texts=self.texts())
            return seen["lang"] == code and seen["texts"] == wanted
        if wait_until(done, timeout=LIMIT):
            return None
        return seen

    def choice(self):
        return self.program.script("return document.getElementById('language-select').value")

    def shot(self, code):
        if not SHOTS:
            return
        os.makedirs(SHOTS, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(SHOTS, "language-follow-%s.png" % code)],
                       env=self.program.env)

    def test_the_main_window_follows_a_language_set_through_the_shell(self):
        program = self.program
        # The home folder's chip, then Scan, each clicked again until the page has taken it.
        self.assertTrue(wait_until(lambda: program.script(
            "const chip = document.querySelector('.target-chip[data-target=\"home\"]');"
            "if (chip && chip.getAttribute('aria-checked') !== 'true') { chip.click(); return false; }"
            "document.querySelector('.disk-scan')?.click();"
            "return Boolean(document.querySelector('.disk-toolbar'));"), timeout=LIMIT), "the scan's results show")
        self.assertIsNone(self.shows("en"))
        self.shot("en")

        for code in ("ja", "ko"):
            self.assertEqual(program.invoke("set_language", {"language": code}), code)
            self.assertIsNone(self.shows(code), code)
            self.assertTrue(wait_until(lambda: self.choice() == code, timeout=LIMIT), "the choice shows " + code)
            self.shot(code)

        # Back to the system's language (English here): the choice says so, not a language picked.
        self.assertEqual(program.invoke("set_language", {"language": None}), "en")
        self.assertIsNone(self.shows("en"))
        self.assertTrue(wait_until(lambda: self.choice() == "", timeout=LIMIT), "the choice shows the system's")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
