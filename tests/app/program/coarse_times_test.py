#!/usr/bin/python3
"""The real program with its home on a file system that keeps whole seconds (ext4 with 128-byte
inodes, on a loop image mounted in a mount namespace of the test's own): a file rewritten in place
with other bytes of the same size within the second it was admitted leaves the same change time
behind, and is never served as the file admitted; once its second has passed, the file admitted
afresh is served as it is.

Run as: coarse_times_test.py <path of the program> [unittest arguments]"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from own_namespaces import run_inside  # noqa: E402
from program_driver import Program, wait_until  # noqa: E402

SKIPPED = 77
PROGRAM = None
SHOTS = os.environ.get("BRISKLET_SCREENSHOTS")
SIZE = 1_200_000  # over 1 MiB, so that the disk scan lists it among the large files

FETCH = ("const done = arguments[arguments.length - 1];"
         "fetch('asset://localhost/' + encodeURIComponent(arguments[0]))"
         ".then((r) => r.text().then((t) => done([r.status, t.slice(0, 1)])), (e) => done([String(e), '']));")


def missing_prerequisite():
    if os.geteuid() != 0:
        return "needs root to mount a loop image"
    for tool in ("mkfs.ext4", "unshare", "mount"):
        if not shutil.which(tool):
            return "needs %s" % tool
    if not os.path.exists("/dev/loop-control"):
        return "needs loop devices"
    return None


def rewrite(path, letter):
    """The file's bytes replaced in place by as many of `letter`: same inode, same size."""
    with open(path, "r+b") as f:
        f.write(letter * SIZE)


class CoarseTimesTest(unittest.TestCase):
    def setUp(self):
        self.images = tempfile.mkdtemp(prefix="brisklet-coarse-")
        self.addCleanup(shutil.rmtree, self.images, True)
        image = os.path.join(self.images, "home.img")
        with open(image, "wb") as f:
            f.truncate(512 << 20)
        subprocess.run(["mkfs.ext4", "-q", "-F", "-I", "128", image], check=True, stderr=subprocess.DEVNULL)
        self.program = Program(PROGRAM)
        home = self.program.root
        subprocess.run(["mount", "-o", "loop", image, home], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", home])
        # What the driver laid out in the home is under the mount now: laid out again on it.
        os.makedirs(self.program.data)
        os.mkdir(os.path.join(home, "run"), 0o700)

    def test_a_change_within_the_second_is_never_served_as_the_file_admitted(self):
        program = self.program
        log = os.path.join(program.root, "logs", "service.txt")
        os.makedirs(os.path.dirname(log))
        with open(log, "wb") as f:
            f.write(b"a" * SIZE)
        self.assertEqual(os.stat(log).st_ctime_ns % 1_000_000_000, 0, "the file system keeps whole seconds")
        with program:
            self.assertEqual(program.show_by_scan("home", "service.txt"), log)

            def admitted_and_rewritten():
                """Version A written and admitted, then B written over it: whether B left A's
                change time behind, and what the window is served."""
                # Begun just after a second starts, so that all of it may fall within that second.
                wait_until(lambda: time.time() % 1 < 0.1, timeout=5, step=0.01)
                rewrite(log, b"a")
                before = os.stat(log).st_ctime_ns
                program.invoke("allow_preview", {"path": log})
                rewrite(log, b"b")
                same_time = os.stat(log).st_ctime_ns == before
                return same_time, program.script(FETCH, log, asynchronous=True)

            same_second_seen = 0
            deadline = time.monotonic() + 120
            while same_second_seen < 3 and time.monotonic() < deadline:
                same_time, served = admitted_and_rewritten()
                # Either way the window is told the file changed, never given B for A.
                self.assertEqual(served[0], 403, "B %s A's change time" % ("kept" if same_time else "did not keep"))
                same_second_seen += same_time
            self.assertGreater(same_second_seen, 0, "no rewrite fell within its second in two minutes")

            # Once the second, and FAT's two, have passed, the file admitted afresh is served as it is.
            changed = os.stat(log).st_ctime
            self.assertTrue(wait_until(lambda: time.time() > changed + 2.1, timeout=10, step=0.1))
            program.invoke("allow_preview", {"path": log})
            self.assertEqual(program.script(FETCH, log, asynchronous=True), [200, "b"])

            if SHOTS:
                # The preview of a file written just now says it changed.
                os.makedirs(SHOTS, exist_ok=True)
                wait_until(lambda: time.time() % 1 < 0.1, timeout=5, step=0.01)
                rewrite(log, b"c")
                program.invoke("peek_open", {"path": log, "caller": "main"}, timeout=120)
                time.sleep(3)
                subprocess.run(["import", "-window", "root", os.path.join(SHOTS, "coarse-times.png")], env=program.env)


def main():
    global PROGRAM
    PROGRAM = run_inside("BRISKLET_COARSE_TIMES_NAMESPACE", __file__, missing_prerequisite, SKIPPED)
    unittest.main(module="__main__")


if __name__ == "__main__":
    main()
