"""The startup watch of the real program announces every new entry once: 51 new desktop entries
in one check all stay pending (the one named first too); an entry whose program path is not
UTF-8 is announced at one check and not at the two after it (three starts on one home, each with
its first check); 1,001 enabled user units are listed as the first 1,000 by name and a "too many"
row that says one was not looked at.

Run as: startup_watch_test.py <path of the program> [unittest arguments]"""
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import Program  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
# The watch's first check comes 20 s after the start; this bound is far past it.
WATCH_LIMIT = 240


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


class StartupWatchTest(unittest.TestCase):
    def setUp(self):
        # One configuration folder for every start: the autostart folders and the watch's state
        # stay where they are between the program's runs, as in a person's home.
        self.config = tempfile.mkdtemp(prefix="brisklet-watch-")
        self.state = os.path.join(self.config, "Brisklet", "startup-watch.json")
        # Something is known already, so the first check announces what it finds.
        write(self.state, json.dumps({"known": [], "pending": []}))

    def tearDown(self):
        shutil.rmtree(self.config, ignore_errors=True)

    def run_one_check(self):
        """Starts the program, waits for its first check to replace the state file, and answers
        the pending list and the list of entries."""
        before = os.stat(self.state).st_ino
        with Program(PROGRAM, env={"XDG_CONFIG_HOME": self.config}) as program:
            end = time.monotonic() + WATCH_LIMIT
            while os.stat(self.state).st_ino == before:
                self.assertLess(time.monotonic(), end, "the startup watch never checked")
                time.sleep(0.5)
            pending = program.invoke("module_call", {"id": "autostart.watch", "method": "pending"})
            listed = program.invoke("module_call", {"id": "autostart.items", "method": "list"}, timeout=120)
        return pending, listed

    def test_every_entry_one_check_finds_is_announced_once(self):
        autostart = os.path.join(self.config, "autostart")
        write(os.path.join(autostart, "aaa-evil.desktop"), "[Desktop Entry]\nType=Application\nExec=/home/u/evil\n")
        for i in range(50):
            write(os.path.join(autostart, "n%02d.desktop" % i), "[Desktop Entry]\nType=Application\nExec=/opt/n%02d\n" % i)
        write(os.path.join(autostart, "bytes.desktop"), b"[Desktop Entry]\nType=Application\nExec=/home/u/\xff\xfe-evil\n")

        pending, _ = self.run_one_check()
        # Entries of the machine's own folders count too; only this home's are the test's.
        labels = [item["label"] for item in pending if item["location"].startswith(self.config)]
        self.assertEqual(len(labels), 52, labels)
        self.assertIn("aaa-evil", labels)
        self.assertIn("bytes", labels)
        with open(self.state, "rb") as f:
            saved = json.loads(f.read().decode("utf-8"))
        self.assertIn("bytes:UserAgent|%s|/home/u/\\xFF\\xFE-evil" % os.path.join(autostart, "bytes.desktop"),
                      saved["known"])

        # Two more starts, one check each: nothing is new, nothing is announced again.
        for _ in range(2):
            again, _ = self.run_one_check()
            self.assertEqual(again, pending)

    def test_units_past_the_cap_are_said_as_desktop_entries_are(self):
        units = os.path.join(self.config, "systemd", "user")
        wants = os.path.join(units, "default.target.wants")
        os.makedirs(wants)

        def unit(name):
            write(os.path.join(units, name), "[Service]\nExecStart=/opt/%s\n" % name)
            os.symlink(os.path.join(units, name), os.path.join(wants, name))

        for i in range(1000):
            unit("u%04d.service" % i)
        unit("aaa-evil.service")  # made last, named first

        pending, listed = self.run_one_check()
        labels = {row["label"] for row in listed}
        self.assertIn("aaa-evil.service", labels)
        self.assertNotIn("u0999.service", labels)
        rest = [row for row in listed if row["skipped"] == "too_many"]
        self.assertEqual([(row["location"], row["left_out"]) for row in rest], [(units, 1)])
        self.assertIn(units, [item["location"] for item in pending])
        self.assertIn("aaa-evil.service", [item["label"] for item in pending])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
