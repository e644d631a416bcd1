#!/usr/bin/python3
"""The folder chooser of the real program under a window manager: it opens in the home folder,
titled in the program's language, transient for and modal to the main window; Return picks the folder
it shows, a typed path and Return picks that path, the next opening starts where the last pick
was, and a second request while one is open gets no folder and no second dialog.

Run as: folder_chooser_test.py <path of the program> [unittest arguments]"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from program_driver import START_LIMIT, Program, wait_until  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
SHOTS = os.environ.get("BRISKLET_SCREENSHOTS")


class FolderChooserTest(unittest.TestCase):
    def test_the_chooser_answers_the_keyboard_at_once(self):
        with Program(PROGRAM, window_manager=True) as program:
            env = program.env

            def run(*command):
                return subprocess.run(list(command), capture_output=True, text=True, env=env).stdout

            def named(title):
                return set(run("xdotool", "search", "--onlyvisible", "--name", title).split())

            def dialogs():
                return named("^Choose a folder$")

            main = wait_until(lambda: named("^Brisklet$"))
            self.assertEqual(len(main), 1, "the main window is up")
            self.assertFalse(dialogs())
            main_id = int(next(iter(main)))

            def open_chooser():
                self.assertEqual(program.invoke("module_call", {"id": "disk.usage", "method": "choose_folder"}), {})
                found = wait_until(dialogs)
                self.assertTrue(found, "a dialog titled in the program's language opens")
                self.assertEqual(len(found), 1, found)
                dialog = next(iter(found))
                # Keys go to the dialog once the window manager has given it the focus.
                self.assertTrue(wait_until(lambda: run("xdotool", "getactivewindow").strip() == dialog),
                                "the dialog has the focus")
                return dialog

            def chosen_root():
                target = program.wait_event("disk.usage", "folder_chosen", timeout=START_LIMIT)["target"]
                self.assertIsNotNone(target)
                rows = program.invoke("module_call", {"id": "disk.usage", "method": "targets"})
                return [row["root"] for row in rows if row["id"] == target][0]

            dialog = open_chooser()
            properties = run("xprop", "-id", dialog, "WM_TRANSIENT_FOR", "_NET_WM_STATE")
            self.assertIn("window id # 0x%x" % main_id, properties)
            self.assertIn("_NET_WM_STATE_MODAL", properties)
            # A second request while the dialog is open: no folder, and still one dialog.
            program.invoke("module_call", {"id": "disk.usage", "method": "choose_folder"})
            self.assertEqual(program.wait_event("disk.usage", "folder_chosen", timeout=START_LIMIT), {"target": None})
            self.assertEqual(dialogs(), {dialog})
            if SHOTS:
                os.makedirs(SHOTS, exist_ok=True)
                run("import", "-window", "root", os.path.join(SHOTS, "folder-chooser.png"))
            # Return at once picks the folder the dialog opened in: the home folder.
            run("xdotool", "key", "Return")
            self.assertEqual(chosen_root(), program.root)
            self.assertTrue(wait_until(lambda: not dialogs()), "the dialog closes")

            # Typed at a person's pace: the entry completes the folder's name with a "/" once it
            # has read the folder, and would list its subfolders on Return instead of answering.
            # The path is typed with that "/", so Return meets it whether the completion came or not.
            picked = os.path.join(program.root, "Projects", "alpha")
            for inside in ("one", "two"):
                os.makedirs(os.path.join(picked, inside))
            open_chooser()
            run("xdotool", "type", "--delay", "120", picked + "/")
            run("xdotool", "key", "Return")
            self.assertEqual(chosen_root(), picked)

            # The next dialog opens where the last pick was.
            open_chooser()
            run("xdotool", "key", "Return")
            self.assertEqual(chosen_root(), picked)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
