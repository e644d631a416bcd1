"""Entries other programs leave in the autostart folders cannot end or stop the program: a link to
/proc/self/pagemap (a file that says size 0 and fails its read) as a desktop entry and as a
systemd user unit, a FIFO and a link to /dev/zero. The list answers with them named as skipped,
and the startup watch checks them and the program runs on.

Run as: left_entries_test.py <path of the program> [unittest arguments]"""
import json
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import Program  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
# The watch's first check comes 20 s after the start; this bound is far past it.
WATCH_LIMIT = 180


class LeftEntriesTest(unittest.TestCase):
    def test_the_program_runs_on_and_names_the_skipped_entries(self):
        program = Program(PROGRAM)
        autostart = os.path.join(program.root, "config", "autostart")
        units = os.path.join(program.root, "config", "systemd", "user")
        os.makedirs(autostart)
        os.makedirs(os.path.join(units, "default.target.wants"))
        os.symlink("/proc/self/pagemap", os.path.join(autostart, "pagemap.desktop"))
        os.symlink("/dev/zero", os.path.join(autostart, "zero.desktop"))
        os.mkfifo(os.path.join(autostart, "fifo.desktop"))
        os.symlink("/proc/self/pagemap", os.path.join(units, "pagemap.service"))
        os.symlink(os.path.join(units, "pagemap.service"), os.path.join(units, "default.target.wants", "pagemap.service"))
        with program:
            rows = program.invoke("module_call", {"id": "autostart.items", "method": "list"})
            skipped = {row["label"]: row["skipped"] for row in rows if row["skipped"]}
            self.assertEqual(skipped, {"pagemap": "unreadable", "zero": "not_regular", "fifo": "not_regular",
                                       "pagemap.service": "unreadable"})
            state = os.path.join(program.data, "startup-watch.json")
            end = time.monotonic() + WATCH_LIMIT
            while not os.path.exists(state):
                self.assertLess(time.monotonic(), end, "the startup watch never checked")
                time.sleep(0.5)
            with open(state) as f:
                known = json.load(f)["known"]
            self.assertTrue(any("pagemap.desktop" in key for key in known), known)
            # The program still answers, its modules too.
            self.assertTrue(program.invoke("app_info"))
            program.invoke("module_call", {"id": "network.ports", "method": "list"})


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
