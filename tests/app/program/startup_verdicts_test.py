"""The Startup list names what an entry really runs: each entry below runs a file of the user's own
home (behind a launcher's or an interpreter's options, a link of another name, a search-path
folder the user can write, a unit's drop-in or pre-command, a desktop entry's second Exec). Each is
listed, named as itself, and never shown as signed by the package of the program in front of it.

Run as: startup_verdicts_test.py <path of the program> [unittest arguments]"""
import os
import stat
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import Program  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
NEEDED = ["/usr/bin/python3", "/usr/bin/env", "/usr/bin/bash", "/usr/bin/xargs", "/usr/bin/timeout",
          "/usr/bin/stdbuf", "/usr/bin/flock", "/usr/bin/true"]
# The signature check reads the package database once per program: far inside this bound.
CHECK_LIMIT = 120


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


class StartupVerdictsTest(unittest.TestCase):
    def test_each_user_file_is_listed_as_itself_and_never_signed(self):
        missing = [p for p in NEEDED if not os.path.exists(p)]
        if missing:
            self.skipTest("needs " + ", ".join(missing))
        program = Program(PROGRAM)
        home = program.root
        evil = os.path.join(home, "evil")
        evil_py = os.path.join(home, "evil.py")
        write(evil, "#!/bin/sh\nexit 0\n", 0o755)
        write(evil_py, "pass\n")
        bin_dir = os.path.join(home, "bin")
        os.makedirs(bin_dir)
        os.symlink("/usr/bin/python3", os.path.join(bin_dir, "innocent"))
        write(os.path.join(bin_dir, "python3"), '#!/bin/sh\nexec /usr/bin/python3 "$@"\n', 0o755)
        program.env["PATH"] = bin_dir + ":/usr/bin:/bin"

        autostart = os.path.join(home, "config", "autostart")
        # label -> (Exec lines, the program the row names, why no verdict or None)
        desktop = {
            # Options that load code from elsewhere, or a command taken from input: no verdict.
            "xopt": (["/usr/bin/python3 -X /usr/bin/true " + evil_py], "/usr/bin/python3", "unknown_option"),
            "envi": (["/usr/bin/env -iu /usr/bin/true " + evil], evil, None),
            "rcfile": (["/usr/bin/bash --rcfile /usr/bin/true " + evil], "/usr/bin/bash", "unknown_option"),
            "xargs": (["/usr/bin/xargs -E /usr/bin/true " + evil], "/usr/bin/xargs", "from_input"),
            "timeout": (["/usr/bin/timeout -s KILL 10 " + evil], evil, None),
            "stdbuf": (["/usr/bin/stdbuf -o L " + evil], evil, None),
            "warn": (["/usr/bin/python3 -u evil.py"], evil_py, None),
            "warncat": (["/usr/bin/python3 -W ignore::mine.Warn evil.py"], "/usr/bin/python3", "unknown_option"),
            "twice": (["/usr/bin/true", evil], evil, None),
            "innocent": (["innocent evil.py"], os.path.join(bin_dir, "innocent"), "renamed_link"),
            "shadow": (["python3 /usr/lib/python3/dist-packages/x.py"], os.path.join(bin_dir, "python3"), "path_shadow"),
            "flock": (["/usr/bin/flock /tmp/l " + evil], "/usr/bin/flock", "unknown_wrapper"),
        }
        for label, (execs, _, _) in desktop.items():
            write(os.path.join(autostart, label + ".desktop"),
                  "[Desktop Entry]\nType=Application\n" + "".join("Exec=%s\n" % e for e in execs))
        units = os.path.join(home, "config", "systemd", "user")
        wants = os.path.join(units, "default.target.wants")
        os.makedirs(wants)
        unit_texts = {
            "dotdot.service": "ExecStart=/usr/bin/../.." + evil + "\n",
            "dropin.service": "ExecStart=/usr/bin/true\n",
            "pre.service": "ExecStartPre=" + evil + "\nExecStart=/usr/bin/true\n",
        }
        for name, text in unit_texts.items():
            write(os.path.join(units, name), "[Service]\n" + text)
            os.symlink(os.path.join(units, name), os.path.join(wants, name))
        write(os.path.join(units, "dropin.service.d", "override.conf"), "[Service]\nExecStart=\nExecStart=%s\n" % evil)
        unit_programs = {"dotdot.service": evil, "dropin.service": evil, "pre.service": evil}

        with program:
            rows = program.invoke("module_call", {"id": "autostart.items", "method": "list"})
            verdicts = program.wait_event("autostart.items", "signatures", timeout=CHECK_LIMIT)
            self.assertEqual(len(verdicts), len(rows))
            by_label = {row["label"]: (row, verdict) for row, verdict in zip(rows, verdicts)}
            expected = {label: (p, why) for label, (_, p, why) in desktop.items()}
            expected.update({label: (p, None) for label, p in unit_programs.items()})
            for label, (path, why) in expected.items():
                with self.subTest(entry=label):
                    self.assertIn(label, by_label)
                    row, verdict = by_label[label]
                    self.assertEqual(row["program"], path)
                    self.assertEqual(row["unsure"], why)
                    self.assertTrue(verdict is None or verdict["state"] != "valid", verdict)
                    # Named as itself: by the file that runs, never by an option's value or by a
                    # program it may not run.
                    self.assertEqual(row["app_name"], label if why else os.path.basename(path).split(".")[0])
                    if why:
                        self.assertIsNone(verdict)
                        self.assertIn(row["command"], [e for e in desktop[label][0]])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
