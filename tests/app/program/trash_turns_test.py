#!/usr/bin/python3
"""Move to Trash of the two copies of a duplicate in the real program, each run in a fresh HOME:

- two presses at once, and the second while the first still compares: one copy moves, the other
  is refused as its other copy being gone, and the page heard the second wait its turn;
- the other copy pressed after the first answered, and again after the duplicates were searched
  anew: refused each time, naming the moved copy;
- on an ntfs-3g drive whose daemon runs in short bursts (a drive read slowly), a compare that reads
  on past the old fixed action deadline: the page hears its bytes, the answer is the move and the
  file is in the drive's trash, the tree and the duplicate groups follow; a compare cancelled by
  the person answers so, and the file stays where it was however long the drive then runs.

The drive case runs in a mount and a PID namespace of its own (through stuck_mount_test's main)
and needs root, /dev/fuse, ntfs-3g and mkntfs; without them it exits with 77 (skipped). The pair
in the HOME case needs nothing of the sort and runs in the same namespace when the drive case
can, else on its own.

Run as: trash_turns_test.py <path of the program> [unittest arguments]"""
import hashlib
import json
import os
import signal
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from program_driver import BridgeError, Program, wait_until  # noqa: E402
import stuck_mount_test  # noqa: E402
from stuck_mount_test import StoppedMountCase, StoppedNtfsMount, product_constant  # noqa: E402

MIB = 1 << 20
SHARED = "modules/disk_usage/shared.h"
# A move whose work shows no progress this long is given up; the old fixed deadline was as long.
NO_PROGRESS = product_constant(SHARED, "kTrashNoProgress")
ACTION_DEADLINE = product_constant(SHARED, "kActionDeadline")
# Far past anything a press needs on a loaded machine; only a wait on a stopped drive reaches it.
ANSWER_LIMIT = 300

# Two page calls sent together; their outcomes, in the order sent.
BOTH = """
const [first, second, gap, done] = arguments;
const call = (node) => window.__brisklet.invoke("module_call", {id: "disk.usage", method: "trash", args: {node}})
  .then((value) => ({ok: true, value}), (error) => ({ok: false, error}));
const one = call(first);
const two = new Promise((resolve) => setTimeout(() => resolve(call(second)), gap));
Promise.all([one, two]).then(done);
"""

# One page call whose outcome is kept in the page, to be read later.
PRESS = """
const [node] = arguments;
window.__pressed = null;
window.__brisklet.invoke("module_call", {id: "disk.usage", method: "trash", args: {node}})
  .then((value) => { window.__pressed = {ok: true, value}; }, (error) => { window.__pressed = {ok: false, error}; });
"""


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            digest.update(block)
    return digest.hexdigest()


def pair_bytes(size):
    """Bytes no file system leaves unstored, the same for each copy."""
    block = os.urandom(MIB)
    return block * (size // MIB)


class Calls:
    def call(self, method, args=None, timeout=120):
        return self.program.invoke("module_call", {"id": "disk.usage", "method": method, "args": args or {}},
                                   timeout=timeout)

    def find_pair(self, folder, names):
        """Scans the target of `folder`, finds its duplicates and answers the nodes of `names`."""
        targets = self.call("targets")
        target = [row["id"] for row in targets if row["root"] == folder]
        self.call("start_scan", {"target": target[0] if target else "home"})
        self.program.wait_event("disk.usage", "finished", timeout=ANSWER_LIMIT)
        self.call("find_duplicates")
        self.program.wait_event("disk.usage", "duplicates_finished", timeout=ANSWER_LIMIT)
        status = self.call("duplicates")
        nodes = {}
        for group in status["groups"]:
            for f in group["files"]:
                for name in names:
                    if f["path"].endswith("/" + name) or f["path"] == name:
                        nodes[name] = f["id"]
        self.assertEqual(sorted(nodes), sorted(names), json.dumps(status))
        return [nodes[name] for name in names]

    def progress_events(self, node, until=None):
        """The "trash_progress" events of `node` heard so far (each claimed)."""
        heard = []
        while True:
            try:
                event = self.program.wait_event("disk.usage", "trash_progress", timeout=0.2)
            except TimeoutError:
                return heard
            if event["node"] == node:
                heard.append(event)
                if until and until(event):
                    return heard

    def in_tree(self, node):
        try:
            self.call("node", {"node": node})
            return True
        except BridgeError as error:
            self.assertEqual(error.value["key"], "error.disk.unknown_node")
            return False


class PairInHomeTest(unittest.TestCase, Calls):
    """Two presses on a pair of 256 MiB copies in the HOME folder."""

    def pair_in_home(self, size):
        """Writes one.bin and two.bin of the same `size` bytes in ~/pair: the folder and their digest."""
        folder = os.path.join(self.program.root, "pair")
        os.makedirs(folder)
        data = pair_bytes(size)
        for name in ("one.bin", "two.bin"):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        return folder, hashlib.sha256(data).hexdigest()

    def test_two_presses_on_a_pair_move_one_copy(self):
        # gap 0: at once; else the second press while the first compares.
        for gap in (0, 30):
            with self.subTest(gap=gap), Program(stuck_mount_test.PROGRAM) as program:
                self.program = program
                folder, digest = self.pair_in_home(256 * MIB)
                one, two = self.find_pair(folder, ["one.bin", "two.bin"])
                first, second = program.script(BOTH, one, two, gap, asynchronous=True)
                outcomes = {one: first, two: second}
                moved = [node for node, out in outcomes.items() if out["ok"]]
                self.assertEqual(len(moved), 1, json.dumps(outcomes))
                gone = moved[0]
                stayed = two if gone == one else one
                if gap:
                    self.assertEqual(gone, one, "the first pressed goes first")
                names = {one: "one.bin", two: "two.bin"}
                refused = outcomes[stayed]["error"]
                self.assertEqual(refused["key"], "error.disk.trash_kept_missing", json.dumps(refused))
                self.assertEqual(refused["params"]["path"], os.path.join(folder, names[stayed]))
                self.assertEqual(refused["params"]["kept"], os.path.join(folder, names[gone]))
                self.assertGreater(outcomes[gone]["value"]["freed"], 0)
                # Where the files are is what was answered; the trash holds the moved copy whole.
                self.assertEqual(sha256(os.path.join(folder, names[stayed])), digest)
                self.assertFalse(os.path.exists(os.path.join(folder, names[gone])))
                trash = os.path.join(program.env["XDG_DATA_HOME"], "Trash")
                self.assertEqual(os.listdir(os.path.join(trash, "files")), [names[gone]])
                self.assertEqual(os.listdir(os.path.join(trash, "info")), [names[gone] + ".trashinfo"])
                self.assertFalse(self.in_tree(gone))
                self.assertTrue(self.in_tree(stayed))
                self.assertEqual(self.call("duplicates")["groups"], [])
                if gap:
                    # The second press waited its turn, and the page heard so.
                    heard = self.progress_events(two, until=lambda e: e["state"] == "waiting")
                    self.assertIn("waiting", [e["state"] for e in heard], heard)


    def test_a_press_after_the_first_answered_is_refused_naming_the_moved_copy(self):
        # The other copy pressed once the first answered, then again once the duplicates were
        # searched anew (the group is gone from the list): refused each time, naming the moved copy.
        with Program(stuck_mount_test.PROGRAM) as program:
            self.program = program
            folder, digest = self.pair_in_home(64 * MIB)
            one, two = self.find_pair(folder, ["one.bin", "two.bin"])
            self.assertGreater(self.call("trash", {"node": one})["freed"], 0)
            for again in (False, True):
                if again:
                    self.call("find_duplicates")
                    self.program.wait_event("disk.usage", "duplicates_finished", timeout=ANSWER_LIMIT)
                    self.assertEqual(self.call("duplicates")["groups"], [])
                with self.assertRaises(BridgeError) as refused:
                    self.call("trash", {"node": two})
                self.assertEqual(refused.exception.value["key"], "error.disk.trash_kept_missing",
                                 json.dumps(refused.exception.value))
                self.assertEqual(refused.exception.value["params"]["kept"], os.path.join(folder, "one.bin"))
            self.assertEqual(sha256(os.path.join(folder, "two.bin")), digest)
            trash = os.path.join(program.env["XDG_DATA_HOME"], "Trash")
            self.assertEqual(os.listdir(os.path.join(trash, "files")), ["one.bin"])

class Bursts:
    """Lets the drive's daemon run `run` seconds in every `period` until stop(), which leaves it
    running: the drive answers, slowly."""

    def __init__(self, pid, run=0.002, period=0.12):
        self.pid, self.run_for, self.period = pid, run, period
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.done.is_set():
            try:
                os.kill(self.pid, signal.SIGCONT)
                time.sleep(self.run_for)
                os.kill(self.pid, signal.SIGSTOP)
            except ProcessLookupError:
                return
            time.sleep(self.period - self.run_for)

    def hold(self):
        """Ends the bursts with the daemon stopped: the drive answers nothing until stop()."""
        self.done.set()
        self.thread.join()
        try:
            os.kill(self.pid, signal.SIGSTOP)
        except ProcessLookupError:
            pass

    def stop(self):
        self.done.set()
        self.thread.join()
        try:
            os.kill(self.pid, signal.SIGCONT)
        except ProcessLookupError:
            pass  # the drive was taken away already


class SlowDriveTest(StoppedMountCase, Calls):
    """A pair of copies on an ntfs-3g drive at ~/Slow whose daemon runs in bursts."""
    MOUNT_NAME = "Slow"
    SIZE = 64 * MIB

    def make_mount(self, root, mount_point):
        data = pair_bytes(self.SIZE)
        self.digest = hashlib.sha256(data).hexdigest()
        return StoppedNtfsMount(root, mount_point, fill=[("pair/one.bin", data), ("pair/two.bin", data)],
                                image_mib=2 * self.SIZE // MIB + 32)

    def uncache(self):
        """Drops the copies' bytes from the page cache, so that the compare reads the drive."""
        for name in ("one.bin", "two.bin"):
            fd = os.open(os.path.join(self.stuck, "pair", name), os.O_RDONLY)
            try:
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)

    def press_slowly(self, node):
        self.uncache()
        bursts = Bursts(self.mount.daemon.pid)
        self.addCleanup(bursts.stop)
        self.program.script(PRESS, node)
        return bursts

    def pressed(self):
        return wait_until(lambda: self.program.script("return window.__pressed;"), ANSWER_LIMIT, 0.2)

    def test_a_slow_compare_is_waited_for_with_its_progress_and_its_answer_is_the_move(self):
        folder = os.path.join(self.stuck, "pair")
        one, two = self.find_pair(self.stuck, ["one.bin", "two.bin"])
        started = time.monotonic()
        bursts = self.press_slowly(one)
        heard = self.progress_events(one, until=lambda e: e.get("compared", 0) > 0)
        outcome = self.pressed()
        took = time.monotonic() - started
        bursts.stop()
        self.assertTrue(outcome and outcome["ok"], outcome)
        heard += self.progress_events(one)
        compared = [e["compared"] for e in heard if "compared" in e]
        self.assertTrue(compared, heard)
        self.assertEqual({e["total"] for e in heard if "total" in e}, {self.SIZE})
        self.assertEqual(compared, sorted(compared), "the bytes compared only grow")
        print("compare of %d MiB on the slowed drive: %.1f s (the fixed deadline was %d s)"
              % (self.SIZE // MIB, took, ACTION_DEADLINE))
        # Where the file is, the answer said; the page's tree and groups follow.
        self.assertFalse(os.path.exists(os.path.join(folder, "one.bin")))
        trash = os.path.join(self.stuck, ".Trash-%d" % os.geteuid())
        self.assertEqual(os.listdir(os.path.join(trash, "files")), ["one.bin"])
        self.assertEqual(sha256(os.path.join(trash, "files", "one.bin")), self.digest)
        self.assertFalse(self.in_tree(one))
        self.assertTrue(self.in_tree(two))
        self.assertEqual(self.call("duplicates")["groups"], [])

    def test_a_cancelled_compare_moves_nothing(self):
        folder = os.path.join(self.stuck, "pair")
        one, two = self.find_pair(self.stuck, ["one.bin", "two.bin"])
        bursts = self.press_slowly(one)
        self.progress_events(one, until=lambda e: e.get("compared", 0) > 0)
        # The compare cannot end between the progress heard and the cancel, however busy the machine.
        bursts.hold()
        self.assertEqual(self.call("cancel_trash", {"node": one}), {"cancelled": 1})
        bursts.stop()
        outcome = self.pressed()
        self.assertFalse(outcome["ok"], outcome)
        self.assertEqual(outcome["error"]["key"], "error.disk.trash_cancelled")
        # The drive runs free for longer than any move needs: nothing moves after the answer.
        time.sleep(2 * NO_PROGRESS)
        self.assertEqual(sha256(os.path.join(folder, "one.bin")), self.digest)
        trash = os.path.join(self.stuck, ".Trash-%d" % os.geteuid())
        for part in ("files", "info"):
            listed = os.listdir(os.path.join(trash, part)) if os.path.isdir(os.path.join(trash, part)) else []
            self.assertEqual(listed, [], part)
        self.assertTrue(self.in_tree(one))
        self.assertEqual(len(self.call("duplicates")["groups"]), 1)


if __name__ == "__main__":
    if stuck_mount_test.missing_prerequisite() is None or os.environ.get("BRISKLET_STUCK_MOUNT_NAMESPACE") == "1":
        stuck_mount_test.main(__file__)
    else:
        stuck_mount_test.PROGRAM = sys.argv.pop(1)
        unittest.main(defaultTest="PairInHomeTest")
