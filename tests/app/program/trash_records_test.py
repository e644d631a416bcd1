"""Records of moves into the trash that the real program finds at its start: only the info file a
move of an ended run left without its item goes, swept on a worker of its own. Planted records (a
NUL in a name, a climb out of the trash, the old record of paths, another tool's info file, a FIFO,
a trash reached through a linked folder, a copy of the program still running) remove nothing, and
the first Move to Trash answers at once with the item moved. Each run has a fresh HOME.

Run as: trash_records_test.py <path of the program> [unittest arguments]"""
import fcntl
import os
import sys
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import Program  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
MIB = 1 << 20
ENDED = "00112233445566aa"
LIVE = "ffeeddccbbaa9988"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def quote(text):
    return urllib.parse.quote(text, safe="/" if text.startswith("/") else "")


def record(trash, entry, written, inode=None):
    st = os.stat(trash)
    return ("format=2\ntrash=%s\ndevice=%d\ninode=%d\nentry=%s\nwritten=%s\nstage=info\nplace=%s\nitem=0\naside=\n" % (
        quote(trash), st.st_dev, st.st_ino if inode is None else inode, quote(entry), quote(written),
        quote("/x/" + entry))).encode()


def info_text(entry):
    return "[Trash Info]\nPath=/x/%s\nDeletionDate=2026-01-02T03:04:05\n" % entry


class TrashRecordsTest(unittest.TestCase):
    def call(self, method, args=None, timeout=120):
        return self.program.invoke("module_call", {"id": "disk.usage", "method": method, "args": args or {}},
                                   timeout=timeout)

    def test_planted_records_remove_nothing_and_the_first_press_answers(self):
        program = Program(PROGRAM)
        self.program = program
        try:
            home = program.root
            trash = os.path.join(program.env["XDG_DATA_HOME"], "Trash")
            records = os.path.join(program.data, "trash-pending")
            os.makedirs(os.path.join(trash, "info"))
            os.makedirs(os.path.join(trash, "files"))
            os.makedirs(records, 0o700)
            os.chmod(records, 0o700)

            def info(entry, text):
                write(os.path.join(trash, "info", entry + ".trashinfo"), text.encode())

            def plant(n, data, tag=ENDED):
                write(os.path.join(records, "move-%s-%d" % (tag, n)), data)

            # The one that goes: ours, cut short.
            info("cut.bin", info_text("cut.bin"))
            plant(0, record(trash, "cut.bin", info_text("cut.bin")))
            # The person's files and another tool's info file, which planted records aim at.
            write(os.path.join(home, "thesis.odt"), b"work")
            write(os.path.join(home, "thesis.odt.trashinfo"), info_text("thesis.odt").encode())
            theirs = "[Trash Info]\nPath=/elsewhere/theirs.bin\nDeletionDate=2025-01-01T00:00:00\n"
            info("theirs.bin", theirs)
            plant(1, record(trash, "theirs.bin", info_text("theirs.bin")))
            good = record(trash, "x", info_text("x")).decode()
            plant(2, good.replace("entry=x\n", "entry=..%2F..%2F..%2Fthesis.odt%00\n").encode())
            plant(3, good.replace("entry=x\n", "entry=..\n").encode())
            write(os.path.join(records, "move-1-0011223344556677-0"),
                  ("info=%s%%00.trashinfo\nfile=%s\n" % (os.path.join(home, "thesis.odt"),
                                                         os.path.join(home, "none"))).encode())
            os.symlink(trash, os.path.join(home, "linked"))
            info("linked.bin", info_text("linked.bin"))
            plant(4, record(trash, "linked.bin", info_text("linked.bin")).decode().replace(
                "trash=%s\n" % quote(trash), "trash=%s\n" % quote(os.path.join(home, "linked"))).encode())
            os.mkfifo(os.path.join(records, "move-%s-5" % ENDED), 0o600)
            os.mkfifo(os.path.join(records, "move-2-0011223344556677-0"), 0o600)
            # A copy of the program that still runs holds its run's lock.
            info("live.bin", info_text("live.bin"))
            plant(0, record(trash, "live.bin", info_text("live.bin")), tag=LIVE)
            lock = os.open(os.path.join(records, "run-%s.lock" % LIVE), os.O_RDWR | os.O_CREAT, 0o600)
            fcntl.flock(lock, fcntl.LOCK_EX)

            program.start()
            write(os.path.join(home, "scanned", "plain.bin"), os.urandom(2 * MIB))
            self.call("start_scan", {"target": "home"})
            program.wait_event("disk.usage", "finished", timeout=300)
            node = 0
            for name in ("scanned", "plain.bin"):
                rows = self.call("children", {"node": node})
                node = [r for r in rows if r["name"] == name][0]["id"]
            # Answered as moved, not "not answering": nothing of the sweep stands in its way.
            answer = self.call("trash", {"node": node})
            self.assertIn("freed", answer)
            self.assertTrue(os.path.exists(os.path.join(trash, "files", "plain.bin")))

            cut = os.path.join(trash, "info", "cut.bin.trashinfo")
            end = time.monotonic() + 120
            while os.path.exists(cut) and time.monotonic() < end:
                time.sleep(0.1)
            self.assertFalse(os.path.exists(cut), "the sweep did not remove the info file of an ended run's move")
            with open(os.path.join(home, "thesis.odt"), "rb") as f:
                self.assertEqual(f.read(), b"work")
            self.assertTrue(os.path.exists(os.path.join(home, "thesis.odt.trashinfo")))
            for kept in ("theirs.bin", "linked.bin", "live.bin", "plain.bin"):
                self.assertTrue(os.path.exists(os.path.join(trash, "info", kept + ".trashinfo")), kept)
            with open(os.path.join(trash, "info", "theirs.bin.trashinfo")) as f:
                self.assertEqual(f.read(), theirs)
            self.assertTrue(os.path.exists(os.path.join(records, "move-%s-0" % LIVE)))
            # The program is still there and answers.
            self.assertEqual(self.call("children", {"node": 0})[0]["name"] != "", True)
            os.close(lock)
        finally:
            program.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
