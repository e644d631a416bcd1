#!/usr/bin/python3
"""A preview of a file on a mount whose ntfs-3g daemon is stopped (SIGSTOP), the way a hung FUSE
or network mount behaves: the asset scheme answers the page with an error once its deadline has
passed, opening the preview holds up nothing, the window's calls still answer, and 100 of each
preview task (the document's words, the thumbnail) are answered while the drive is stopped, on
threads within the preview workers' cap. "Answers" means the answer came while the daemon was
still stopped; limits come from the program's own constants with a wide margin.

Runs in a mount and a PID namespace of its own (as stuck_mount_test.py does); the daemon is
resumed and the mount taken away whatever happens. Needs root, /dev/fuse, ntfs-3g and mkntfs;
exits with 77 (skipped) without them.

Run as: preview_stuck_mount_test.py <path of the program> [unittest arguments]"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from program_driver import wait_until  # noqa: E402
import stuck_mount_test  # noqa: E402
from stuck_mount_test import StoppedMountCase, StoppedNtfsMount, product_constant, program_pid, stopped  # noqa: E402
from stuck_mount_test import threads_named  # noqa: E402

# The asset scheme's deadline: its error comes well within a few of them.
DEADLINE = product_constant("app/shell/answer_pool.h", "kAnswerDeadline") / 1000
ERROR_LIMIT = 6 * DEADLINE
# Threads the preview tasks may have, and room for those WebKit and GLib start on their own.
TASK_CAP = product_constant("app/peek.h", "kPreviewTaskThreadCap")
SLACK = 24
TASKS = 100

# Asks for each preview task `arguments[0]` times at once; the outcomes go to window.__tasks.
MANY_TASKS = """
window.__tasks = [];
for (let i = 0; i < arguments[0]; i++)
  for (const command of ['peek_document', 'peek_thumbnail'])
    window.__brisklet.invoke(command).then(
      (v) => window.__tasks.push({ command, value: v }),
      (e) => window.__tasks.push({ command, error: e }));
"""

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

    def show_notes(self):
        """Has a scan of the drive show notes.txt, while the drive still answers."""
        targets = self.program.invoke("module_call", {"id": "disk.usage", "method": "targets"})
        drive = [t["id"] for t in targets if t.get("root") == self.stuck]
        self.assertEqual(len(drive), 1, targets)
        self.assertEqual(self.program.show_by_scan(drive[0], "notes.txt"), self.notes)

    def test_the_page_gets_an_error_in_time_and_every_call_still_answers(self):
        program = self.program
        self.show_notes()
        self.assertIsNone(program.invoke("allow_preview", {"path": self.notes}))

        self.mount.stop()
        program.script(START_READ, self.notes)
        # Opening the preview of the stuck file is left to run; nothing waits for it.
        program.script("window.__brisklet.invoke('peek_open', { path: arguments[0], caller: 'main' }).catch(() => {});",
                       self.notes)
        self.calls_answer()

        read = wait_until(lambda: program.script("return window.__stuckRead;"), ERROR_LIMIT, 0.2)
        self.assertTrue(read, "the read of the stuck file was answered")
        self.assertEqual(read.get("status"), 504, read)
        self.assertTrue(stopped(self.mount.daemon.pid), "the read's error came while the drive was stopped")

    def calls_answer(self):
        for command, args in [("app_info", None), ("peek_current", None), ("list_modules", None),
                              ("module_call", {"id": "disk.usage", "method": "targets"})]:
            with self.subTest(command=command):
                self.answers_while_stopped(command, args)
        self.assertEqual(self.program.script("return document.title.length >= 0;"), True)
        self.assertTrue(stopped(self.mount.daemon.pid), "the page itself answers")

    def test_preview_tasks_ask_the_drive_first_and_stay_within_their_threads(self):
        program = self.program
        self.show_notes()
        self.assertIsNone(program.invoke("peek_open", {"path": self.notes, "caller": "main"}, timeout=120))
        self.assertEqual(program.invoke("peek_current")["path"], self.notes)
        pid = program_pid(program)
        self.assertIsNotNone(pid)
        threads_before = len(os.listdir("/proc/%d/task" % pid))

        self.mount.stop()
        program.script(MANY_TASKS, TASKS)
        tasks = wait_until(lambda: (lambda t: t if len(t) == 2 * TASKS else None)(
            program.script("return window.__tasks;")), ERROR_LIMIT, 0.2)
        self.assertTrue(stopped(self.mount.daemon.pid), "the tasks were answered only once the drive went on")
        self.assertTrue(tasks, "every preview task was answered while the drive is stopped")
        self.assertLessEqual(threads_named(pid, "preview-task"), TASK_CAP)
        self.assertLessEqual(len(os.listdir("/proc/%d/task" % pid)), threads_before + TASK_CAP + SLACK,
                             "no thread per task")
        for task in tasks:
            self.assertEqual(task.get("error", {}).get("key"), "error.disk.not_answering", task)
        self.calls_answer()


if __name__ == "__main__":
    stuck_mount_test.main(__file__)
