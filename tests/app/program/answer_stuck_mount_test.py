#!/usr/bin/python3
"""A large file on an ntfs-3g mount shown through the asset scheme, its daemon stopped (SIGSTOP)
in the middle of the answer, then 200 more requests for it: the answer ends with an error, every
request is answered in time, the program's threads stay within the answer pool, a file elsewhere
still answers, and the window's calls answer at once throughout.

The daemon runs in short bursts while the answer starts, so that it is stopped with most of the
file still unread. Runs in a mount namespace of its own (it re-runs itself under `unshare -m`); the
daemon is resumed and the mount taken away whatever happens. Needs root, /dev/fuse, ntfs-3g and
mkntfs; exits with 77 (skipped) without them.

Run as: answer_stuck_mount_test.py <path of the program> [unittest arguments]"""
import os
import signal
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from program_driver import wait_until  # noqa: E402
import stuck_mount_test  # noqa: E402
from stuck_mount_test import StoppedMountCase, StoppedNtfsMount, program_pid, threads_named  # noqa: E402
from stuck_mount_test import threads_on_fuse as threads_waiting_on_fuse  # noqa: E402

# Large enough that the daemon, let run in bursts, is stopped with most of it unread.
BIG = 24 << 20
IMAGE_MIB = 32
# A large file (over 1 MiB) in the home folder.
ELSEWHERE = (3 << 20) // 2
# Each call answers within this many seconds while the mount is stuck.
ANSWER_LIMIT = 2.0
# The answer deadline is 10 s (per request, and per piece of a streamed answer).
ERROR_LIMIT = 25.0
# The answer pool's workers, and room for the threads WebKit and GLib start on their own.
POOL = 8
SLACK = 24
REQUESTS = 200

# Starts the whole-file answer; its body is read later.
START = """
window.__big = null;
fetch(arguments[0]).then((r) => { window.__bigResponse = r; window.__big = { status: r.status }; },
                         (e) => { window.__big = { error: String(e) }; });
"""
READ_BODY = """
window.__body = null;
const started = performance.now();
window.__bigResponse.arrayBuffer().then(
  (b) => { window.__body = { bytes: b.byteLength, seconds: (performance.now() - started) / 1000 }; },
  (e) => { window.__body = { error: String(e), seconds: (performance.now() - started) / 1000 }; });
"""
MANY = """
window.__many = [];
for (let i = 0; i < arguments[1]; i++)
  fetch(arguments[0] + '?' + i).then((r) => { window.__many.push(r.status); r.arrayBuffer().catch(() => {}); },
                                     (e) => { window.__many.push(String(e)); });
"""
OTHER = """
window.__other = null;
const started = performance.now();
fetch(arguments[0]).then(async (r) => {
  const b = await r.arrayBuffer();
  window.__other = { status: r.status, bytes: b.byteLength, seconds: (performance.now() - started) / 1000 };
}, (e) => { window.__other = { error: String(e) }; });
"""


def big_data():
    """The large file's bytes: no run of zeros the file system could leave unstored."""
    return bytes(range(256)) * (BIG // 256)


def asset_url(path):
    from urllib.parse import quote
    return "asset://localhost/" + quote(path, safe="")


class Bursts:
    """Lets the stopped daemon run about 1 ms in every 200 until stop(), which leaves it stopped."""

    def __init__(self, pid):
        self.pid = pid
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done.is_set():
            os.kill(self.pid, signal.SIGCONT)
            time.sleep(0.001)
            os.kill(self.pid, signal.SIGSTOP)
            time.sleep(0.2)

    def stop(self):
        self.done.set()
        self.thread.join()
        os.kill(self.pid, signal.SIGSTOP)


class AnswerStuckMountTest(StoppedMountCase):
    MOUNT_NAME = "Drive"

    def make_mount(self, root, mount_point):
        data = big_data()
        with open(os.path.join(root, "elsewhere.bin"), "wb") as f:
            f.write(data[:ELSEWHERE])
        return StoppedNtfsMount(root, mount_point, fill=("big.bin", data), image_mib=IMAGE_MIB)

    def admit(self, target, names):
        """Scans the target once and has each named large file shown and admitted: a new scan ends
        the window's admissions."""
        program = self.program
        program.invoke("module_call", {"id": "disk.usage", "method": "start_scan", "args": {"target": target}})
        program.wait_event("disk.usage", "finished", timeout=120)
        rows = program.invoke("module_call", {"id": "disk.usage", "method": "large_files"})
        paths = []
        for name in names:
            nodes = [r["id"] for r in rows if os.path.basename(r["path"]) == name]
            self.assertEqual(len(nodes), 1, rows)
            shown = program.invoke("module_call", {"id": "disk.usage", "method": "preview", "args": {"node": nodes[0]}})
            self.assertIsNone(program.invoke("allow_preview", {"path": shown["path"]}))
            paths.append(shown["path"])
        return paths

    def calls_answer(self):
        for command, args in [("app_info", None), ("peek_current", None),
                              ("module_call", {"id": "disk.usage", "method": "targets"})]:
            _, seconds = self.timed(command, args)
            self.assertLess(seconds, ANSWER_LIMIT, command)
        start = time.monotonic()
        self.assertTrue(self.program.script("return document.title.length >= 0;"))
        self.assertLess(time.monotonic() - start, ANSWER_LIMIT, "the page itself answers")

    def test_a_drive_that_stops_mid_answer_holds_up_nothing(self):
        program = self.program
        targets = program.invoke("module_call", {"id": "disk.usage", "method": "targets"})
        drive = [t["id"] for t in targets if t.get("root") == self.stuck]
        self.assertEqual(len(drive), 1, targets)
        [big] = self.admit(drive[0], ["big.bin"])
        pid = program_pid(program)
        self.assertIsNotNone(pid)

        self.mount.stop()
        bursts = Bursts(self.mount.daemon.pid)
        try:
            program.script(START, asset_url(big))
            started = wait_until(lambda: program.script("return window.__big;"), ERROR_LIMIT, 0.02)
        finally:
            bursts.stop()
        self.assertEqual(started, {"status": 200}, "the answer started while the drive answered")
        threads_before = len(os.listdir("/proc/%d/task" % pid))

        program.script(READ_BODY)
        program.script(MANY, asset_url(big), REQUESTS)
        self.calls_answer()
        # A file elsewhere, shown by a scan of the home folder (which ends the drive file's
        # admission, not the answers already asked for).
        [elsewhere] = self.admit("home", ["elsewhere.bin"])
        program.script(OTHER, asset_url(elsewhere))
        other = wait_until(lambda: program.script("return window.__other;"), ERROR_LIMIT, 0.2)
        self.assertEqual(other.get("status"), 200, other)
        self.assertEqual(other.get("bytes"), ELSEWHERE, other)
        self.assertLess(other["seconds"], ANSWER_LIMIT, "a file elsewhere answers while the drive is stopped")
        self.calls_answer()

        self.assertLessEqual(threads_named(pid, "answer worker"), POOL)
        self.assertLessEqual(len(os.listdir("/proc/%d/task" % pid)), threads_before + SLACK,
                             "no thread per request")

        body = wait_until(lambda: program.script("return window.__body;"), ERROR_LIMIT, 0.2)
        self.assertTrue(body, "the body's read was answered")
        self.assertIn("error", body, "a stopped drive ends the answer with an error, not %s" % body)
        many = wait_until(lambda: (lambda m: m if len(m) == REQUESTS else None)(
            program.script("return window.__many;")), ERROR_LIMIT, 0.5)
        self.assertTrue(many, "every request for the stopped file was answered")
        self.assertEqual(set(many), {504}, "each ends with the file's deadline")
        self.calls_answer()
        self.assertLessEqual(threads_named(pid, "answer worker"), POOL)
        self.assertLessEqual(len(os.listdir("/proc/%d/task" % pid)), threads_before + SLACK)

        # Once the drive answers again, the worker it held is free again.
        os.kill(self.mount.daemon.pid, signal.SIGCONT)
        wait_until(lambda: threads_waiting_on_fuse(pid) == 0, ERROR_LIMIT, 0.2)
        program.script(OTHER, asset_url(elsewhere))
        again = wait_until(lambda: program.script("return window.__other;"), ERROR_LIMIT, 0.2)
        self.assertEqual((again.get("status"), again.get("bytes")), (200, ELSEWHERE), again)


if __name__ == "__main__":
    stuck_mount_test.main(__file__)
