#!/usr/bin/env python3
"""Started by pkexec as root, the program runs only the helper's forms: anything else ends at
once, before a runtime folder, lock or data file exists."""
import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else "build/app/brisklet"
SOCKET_NAME = "brisklet-elevated-1-0123456789abcdef0123456789abcdef"


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, n), root) for d, dirs, names in os.walk(root) for n in dirs + names)


class PkexecGateTest(unittest.TestCase):
    def run_program(self, args, pkexec):
        home = tempfile.mkdtemp(prefix="pkexec-gate-")
        self.addCleanup(subprocess.run, ["rm", "-rf", home])
        runtime = os.path.join(home, "run")
        os.mkdir(runtime, 0o700)
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": runtime,
               "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data"),
               "XDG_CACHE_HOME": os.path.join(home, "cache"), "XDG_STATE_HOME": os.path.join(home, "state")}
        if pkexec:
            env["PKEXEC_UID"] = "1000"
        # A failure limit only: a start of the program takes many seconds on a loaded machine.
        done = subprocess.run([PROGRAM] + args, env=env, capture_output=True, text=True, timeout=300)
        return done, [f for f in files_under(home) if f != "run"]

    def test_other_forms_end_before_touching_a_file(self):
        if os.geteuid() != 0:
            self.skipTest("needs root")
        socket = "/tmp/" + SOCKET_NAME
        forms = [
            [],
            ["--elevated-helper " + socket],
            ["--elevated-helper", socket, "--remember", "x"],
            ["--elevated-helper", "/tmp/a b/" + SOCKET_NAME],
            ["--forget-fast-mode", "now"],
            ["--settings"],
        ]
        for args in forms:
            with self.subTest(args=args):
                done, created = self.run_program(args, pkexec=True)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("refusing to run as root", done.stderr)
                self.assertEqual(created, [])

    def test_without_pkexec_the_same_start_makes_its_runtime_folder(self):
        # The fixture shows what the gate prevents: a plain start as root goes as far as its lock.
        if os.geteuid() != 0:
            self.skipTest("needs root")
        done, created = self.run_program(["--elevated-helper /tmp/" + SOCKET_NAME], pkexec=False)
        self.assertNotIn("refusing to run as root", done.stderr)
        self.assertTrue(any(f.startswith("run/") for f in created), created)


if __name__ == "__main__":
    unittest.main()
