"""Opening a file and showing it in the file manager on a desktop with neither: no application is
set up for an unknown file or for folders, and no file manager answers on the session bus. Each
fails with its own message, which names the cause before GIO's text.

Run as: open_failure_test.py <path of the program> [unittest arguments]"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import BridgeError, Program  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"


class OpenFailureTest(unittest.TestCase):
    def test_open_and_show_without_a_handler_say_so(self):
        for kind in ("application/octet-stream", "inode/directory"):
            listed = subprocess.run(["gio", "mime", kind], capture_output=True, text=True).stdout
            if not listed.startswith("No default applications"):
                self.skipTest("this machine has an application for %s" % kind)
        with Program(PROGRAM) as program:
            notes = os.path.join(program.root, "notes.brisklet-unknown")
            # Files under 1 MiB go into the scan's small-file bucket.
            with open(notes, "wb") as f:
                f.write(os.urandom(1_200_000))
            self.assertEqual(program.show_by_scan("home", "notes.brisklet-unknown"), notes)
            rows = program.invoke("module_call", {"id": "disk.usage", "method": "large_files"})
            node = [r["id"] for r in rows if r["path"].endswith("notes.brisklet-unknown")][0]
            for method, key in (("open", "error.search.open_no_app"), ("reveal", "error.disk.reveal_no_app")):
                with self.assertRaises(BridgeError) as failed:
                    program.invoke("module_call", {"id": "disk.usage", "method": method, "args": {"node": node}})
                error = failed.exception.value
                self.assertEqual(error["key"], key, error)
                self.assertTrue(error["params"]["detail"], error)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
