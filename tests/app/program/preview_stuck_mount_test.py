#!/usr/bin/python3
"""A preview of a file on a mount whose ntfs-3g daemon is stopped (SIGSTOP), the way a hung FUSE
or network mount behaves: the asset scheme answers the page with an error once its deadline has
passed, opening the preview holds up nothing, and the window's calls still answer at once.

Runs in a mount namespace of its own (it re-runs itself under `unshare -m`); the daemon is resumed
and the mount taken away whatever happens. Needs root, /dev/fuse, ntfs-3g and mkntfs; exits with
77 (skipped) without them.

Run as: preview_stuck_mount_test.py <path of the program> [unittest arguments]"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from program_driver import wait_until  # noqa: E402
import stuck_mount_test  # noqa: E402
from stuck_mount_test import StoppedMountCase, StoppedNtfsMount  # noqa: E402


# Each call answers within this many seconds while the mount is stuck.
ANSWER_LIMIT = 2.0
# The asset scheme's deadline is 10 s: its error comes well before this.
ERROR_LIMIT = 20.0

# Starts reading the file through the asset scheme and leaves the outcome in window.__stuckRead.
START_READ = """
window.__stuckRead = null;
const started = performance.now();
fetch('asset://localhost/' + encodeURIComponent(arguments[0]), { headers: { Range: 'bytes=0-1023' } }).then(
  (r) => { window.__stuckRead = { status: r.status, seconds: (performance.now() - started) / 1000 }; },
  (e) => { window.__stuckRead = { error: String(e), seconds: (performance.now() - started) / 1000 }; });
"""


class PreviewStuckMountTest(StoppedMountCase):
    MOUNT_NAME = "Drive"

    def make_mount(self, root, mount_point):
        # Over 1 MiB: one of the scan's large files. The mount answers until the file is shown.
        return StoppedNtfsMount(root, mount_point, fill=("notes.txt", b"notes\n" * 200_000))

    def setUp(self):
        super().setUp()
        self.notes = os.path.join(self.stuck, "notes.txt")

    def test_the_page_gets_an_error_in_time_and_every_call_still_answers(self):
        program = self.program
        targets = program.invoke("module_call", {"id": "disk.usage", "method": "targets"})
        drive = [t["id"] for t in targets if t.get("root") == self.stuck]
        self.assertEqual(len(drive), 1, targets)
        self.assertEqual(program.show_by_scan(drive[0], "notes.txt"), self.notes)
        self.assertIsNone(program.invoke("allow_preview", {"path": self.notes}))

        self.mount.stop()
        program.script(START_READ, self.notes)
        # Opening the preview of the stuck file is left to run; nothing waits for it.
        program.script("window.__brisklet.invoke('peek_open', { path: arguments[0], caller: 'main' }).catch(() => {});",
                       self.notes)
        for command, args in [("app_info", None), ("peek_current", None), ("list_modules", None),
                              ("module_call", {"id": "disk.usage", "method": "targets"})]:
            with self.subTest(command=command):
                _, seconds = self.timed(command, args)
                self.assertLess(seconds, ANSWER_LIMIT)
        start = time.monotonic()
        self.assertEqual(program.script("return document.title.length >= 0;"), True)
        self.assertLess(time.monotonic() - start, ANSWER_LIMIT, "the page itself answers")

        read = wait_until(lambda: program.script("return window.__stuckRead;"), ERROR_LIMIT, 0.2)
        self.assertTrue(read, "the read of the stuck file was answered")
        self.assertEqual(read.get("status"), 504, read)
        self.assertLess(read["seconds"], ERROR_LIMIT)


if __name__ == "__main__":
    stuck_mount_test.main(__file__)
