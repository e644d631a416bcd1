#!/usr/bin/python3
"""The preview's Open for a file the Disk pages showed, in the real program under a window
manager: the key reaches the file's default application (a stand-in that writes down what it was
given) through the disk module, also once the file changed since it was opened here, and the
preview's Show in file manager reaches the folder's. A file no module showed is not opened.

Run as: preview_actions_test.py <path of the program> [unittest arguments]"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import BridgeError, Program, wait_until  # noqa: E402
from stand_in_apps import install_stand_in_apps, write  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
SHOTS = os.environ.get("BRISKLET_SCREENSHOTS")


class PreviewActionsTest(unittest.TestCase):
    def test_open_and_show_from_the_disk_pages_reach_the_file(self):
        with Program(PROGRAM, window_manager=True) as program:
            home = program.root
            marks = os.path.join(home, "marks.txt")
            # Stand-in applications for text files and for folders: each writes down what it was given.
            install_stand_in_apps(home, marks)
            log = os.path.join(home, "logs", "service.txt")
            # Files under 1 MiB go into the scan's small-file bucket.
            write(log, "line of the log\n" * 80_000)
            env = program.env

            def xdotool(*args):
                return subprocess.run(["xdotool", *args], capture_output=True, text=True, env=env).stdout.strip()

            def lines():
                if not os.path.exists(marks):
                    return []
                with open(marks) as f:
                    return f.read().splitlines()

            def names(line, path):
                kind, _, given = line.partition(" ")
                return given in (path, "file://" + path)

            def press_until_marked(key, kind, path, seen):
                """Presses the key in the preview until the stand-in writes a new line naming the
                path: the page may still be drawing when the first press comes."""
                def marked():
                    new = lines()[seen:]
                    if any(line.startswith(kind + " ") and names(line, path) for line in new):
                        return True
                    xdotool("key", key)
                    return False
                return wait_until(marked, timeout=60, step=1.0)

            self.assertEqual(program.show_by_scan("home", "service.txt"), log)
            # A file no module showed is not opened: the page never gets a preview for it.
            with self.assertRaises(BridgeError) as refused:
                program.invoke("peek_open", {"path": os.path.join(home, "mark.sh"), "caller": "main"})
            self.assertEqual(refused.exception.value["key"], "error.search.not_shown")

            self.assertIsNone(program.invoke("peek_open", {"path": log, "caller": "main", "keyboard": True}, timeout=120))
            window = wait_until(lambda: xdotool("search", "--onlyvisible", "--name", "^service.txt$"))
            self.assertTrue(window, "the preview window shows")
            self.assertEqual(program.invoke("peek_current")["module"], "disk.usage")
            self.assertTrue(wait_until(lambda: xdotool("getwindowfocus") == window.split()[0], timeout=15),
                            "opened by a key, the preview has the focus")
            self.assertTrue(press_until_marked("Return", "file", log, 0), "Open reached the file's application: %s" % lines())

            # The log is written to: the preview says it changed, and its Open still opens it.
            with open(log, "a") as f:
                f.write("one more line\n")
            seen = len(lines())
            self.assertTrue(press_until_marked("Return", "file", log, seen), "Open of a changed file: %s" % lines())

            # Show in file manager, by the mouse: the header's buttons lie at its right, Open last.
            geometry = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window.split()[0]).splitlines())
            if SHOTS:
                os.makedirs(SHOTS, exist_ok=True)
                subprocess.run(["import", "-window", "root", os.path.join(SHOTS, "preview-actions.png")], env=env)
            seen = len(lines())
            folder = os.path.dirname(log)

            def revealed():
                return any(line.startswith("folder ") and names(line, folder) for line in lines()[seen:])

            # The buttons stand in the header's middle (27 px down), from its right edge leftwards:
            # clicked along it until the folder is shown (a click on Open on the way opens the file).
            width = int(geometry["WIDTH"])
            for step in range(0, 400, 20):
                if revealed():
                    break
                xdotool("mousemove", "--window", window.split()[0], str(width - 1 - step), "27", "click", "1")
                wait_until(revealed, timeout=2, step=0.2)
            self.assertTrue(wait_until(revealed, timeout=30), "Show in file manager reached the folder: %s" % lines())
            self.assertFalse(any(line.startswith("file ") for line in lines()[seen:] if not names(line, log)),
                             "nothing else was opened: %s" % lines())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
