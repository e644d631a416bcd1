#!/usr/bin/python3
"""The preview window of the real program: a file the disk module handed out for preview opens in
the window "peek", titled with its name, showing the document's words; closing hides it.

Run as: peek_window_test.py <path of the program> [unittest arguments]"""
import os
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import Program, wait_until  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
SHOTS = os.environ.get("BRISKLET_SCREENSHOTS")



class PeekWindowTest(unittest.TestCase):
    def test_a_shown_document_opens_in_the_preview_window_and_closing_hides_it(self):
        with Program(PROGRAM) as program:
            documents = os.path.join(program.root, "Documents")
            os.makedirs(documents)
            doc = os.path.join(documents, "report.docx")
            shutil.copy(os.path.join(ROOT, "tests", "fixtures", "zip", "report.docx"), doc)
            # Files under 1 MiB go into the scan's small-file bucket: a stored picture makes it larger.
            media = os.path.join(program.root, "word", "media")
            os.makedirs(media)
            with open(os.path.join(media, "image1.bin"), "wb") as f:
                f.write(os.urandom(1_200_000))
            subprocess.run(["zip", "-q", "-0", doc, "word/media/image1.bin"], cwd=program.root, check=True)
            shutil.rmtree(os.path.join(program.root, "word"))
            env = dict(program.env)

            def xdotool(*args):
                return subprocess.run(["xdotool", *args], capture_output=True, text=True, env=env).stdout

            def peek_window():
                found = xdotool("search", "--onlyvisible", "--name", "^report.docx$").split()
                return found[0] if found else None

            targets = program.invoke("module_call", {"id": "disk.usage", "method": "targets"})
            home = [t for t in targets if t.get("id") == "home"]
            self.assertTrue(home, targets)
            self.assertEqual(program.show_by_scan("home", "report.docx"), doc)

            self.assertIsNone(program.invoke("peek_open", {"path": doc, "caller": "main"}, timeout=120))
            window = wait_until(peek_window)
            self.assertTrue(window, "the preview window shows, titled with the file's name")
            geometry = xdotool("getwindowgeometry", window)
            self.assertIn("Geometry: 880x620", geometry)
            current = program.invoke("peek_current")
            # The code page a text that is not UTF-8 is read in follows the program's locale.
            self.assertIn(current.pop("code_page"), (1252, 932, 936, 949, 950))
            self.assertEqual(current, {"seq": 1, "path": doc, "name": "report.docx", "native": False,
                                       "from_internet": False, "too_large": None, "failed": False,
                                       "scaled": False, "module": "disk.usage"})
            words = program.invoke("peek_document", timeout=60)
            self.assertEqual(words["kind"], "text")
            self.assertEqual(words["blocks"][0], {"type": "paragraph", "text": "Quarterly report", "heading": 1})
            if SHOTS:
                os.makedirs(SHOTS, exist_ok=True)
                time.sleep(3)
                time.sleep(5)
                subprocess.run(["import", "-window", "root", os.path.join(SHOTS, "peek-window.png")], env=env)

            self.assertIsNone(program.invoke("peek_close"))
            self.assertTrue(wait_until(lambda: peek_window() is None, timeout=15), "closing hides the window")
            self.assertIsNone(program.invoke("peek_current"))
            # The next opening shows the same window again with the next number.
            program.invoke("peek_open", {"path": doc, "caller": "main"}, timeout=120)
            self.assertTrue(wait_until(peek_window))
            self.assertEqual(program.invoke("peek_current")["seq"], 2)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
