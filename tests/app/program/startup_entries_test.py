"""The Startup list of the real program over a person's own files (a fresh home) and, in a mount
namespace of its own, cron tables laid over the machine's /etc/cron.d:

- lines that end after their options (`bash --`, `python3 ""` ...) are listed with no verdict, and
  neither the list nor the startup watch's first check ends the program;
- every cron line whatever its schedule, enabled timers, path and socket units are listed, a
  schedule with no single interval as written;
- quoting, `LD_PRELOAD` through env or a unit, an `#!/usr/bin/env` interpreter the PATH finds in
  the person's folder, a cron SHELL= or variable: none is "Signed"; an environment.d file setting a
  loader variable is an entry of its own;
- entries the desktop will not start are turned off, never "Starts at login";
- the machine's own cron tables and timers, unchanged files of installed packages, are not listed;
- a system unit started when an enabled one fails is listed (the system units laid over the
  machine's /etc/systemd/system in the same namespace).

Run as: startup_entries_test.py <path of the program> [unittest arguments]"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
SUPPORT = os.path.join(ROOT, "tests", "support")
sys.path.insert(0, SUPPORT)
from program_driver import Program, crash_records  # noqa: E402

OWN_NAMESPACES = os.path.join(SUPPORT, "own_namespaces.py")
PROGRAM = None
SKIPPED = 77
NEEDED = ["/usr/bin/python3", "/usr/bin/env", "/usr/bin/bash", "/usr/bin/perl", "/usr/bin/true", "/usr/bin/sleep",
          "/usr/bin/dpkg-query", "/usr/bin/unshare"]
# The signature check reads the package database once per program: far inside this bound.
CHECK_LIMIT = 240
# The watch's first check comes 20 s after the start; this bound is far past it.
WATCH_LIMIT = 240


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def system_script(first_line):
    """A program of /usr/bin whose first line is `first_line` (bytes), or None."""
    for name in sorted(os.listdir("/usr/bin")):
        path = os.path.join("/usr/bin", name)
        try:
            with open(path, "rb") as f:
                if f.readline().rstrip(b"\n") == first_line:
                    return path
        except OSError:
            continue
    return None


def package_owned(path):
    return subprocess.run(["dpkg-query", "-S", path], capture_output=True).returncode == 0


class StartupEntriesTest(unittest.TestCase):
    LAID_OVER = ("/etc/cron.d", "/etc/systemd/system")

    def setUp(self):
        # cron.d and the system units as the machine has them, with this test's files laid over them
        # in this namespace only.
        self.layer = tempfile.mkdtemp(prefix="brisklet-cron-")
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", self.layer], check=True)
        for n, folder in enumerate(self.LAID_OVER):
            upper, work = ("%s/%d-%s" % (self.layer, n, d) for d in ("upper", "work"))
            os.mkdir(upper)
            os.mkdir(work)
            subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                            "lowerdir=%s,upperdir=%s,workdir=%s" % (folder, upper, work), folder], check=True)

    def tearDown(self):
        for folder in self.LAID_OVER:
            subprocess.run(["umount", "-l", folder])
        subprocess.run(["umount", "-l", self.layer])

    def test_every_entry_is_listed_without_a_crash_and_none_of_the_persons_is_signed(self):
        missing = [p for p in NEEDED if not os.path.exists(p)]
        if missing:
            self.skipTest("needs " + ", ".join(missing))
        machine_cron = [n for n in os.listdir("/etc/cron.d") if package_owned(os.path.join("/etc/cron.d", n))]
        program = Program(PROGRAM)
        home = program.root
        config = os.path.join(home, "config")
        evil = os.path.join(home, "evil.sh")
        write(evil, "#!/bin/sh\nexit 0\n", 0o755)
        evil_so = os.path.join(home, "evil.so")
        write(evil_so, "")
        bin_dir = os.path.join(home, "bin")
        write(os.path.join(bin_dir, "python3"), '#!/bin/sh\nexec /usr/bin/python3 "$@"\n', 0o755)
        program.env["PATH"] = bin_dir + ":/usr/bin:/bin"
        program.env["XDG_CURRENT_DESKTOP"] = "Openbox"

        autostart = os.path.join(config, "autostart")
        # label -> (Exec line, the program named, why no verdict)
        desktop = {
            "bash": ("bash --", "/usr/bin/bash", "inline_code"),
            "sh": ("sh --", "/usr/bin/sh", "inline_code"),
            "perl": ("perl --", "/usr/bin/perl", "inline_code"),
            "python3": ("/usr/bin/python3 --", "/usr/bin/python3", "inline_code"),
            "envpython": ("/usr/bin/env /usr/bin/python3 --", "/usr/bin/python3", "inline_code"),
            "emptyscript": ('/usr/bin/python3 ""', "/usr/bin/python3", "inline_code"),
            # X is no variable known to be harmless (and the environment.d file below loads a
            # library into what the manager starts): no verdict, the quotes read as env reads them.
            "quote1": ("/usr/bin/env X=' /usr/bin/true X=' " + evil, evil, "environment"),
            "quote2": ('/usr/bin/env X=" /usr/bin/true X=" ' + evil, evil, "environment"),
            "preload": ("/usr/bin/env LD_PRELOAD=%s /usr/bin/true" % evil_so, "/usr/bin/true", "environment"),
        }
        script = system_script(b"#!/usr/bin/env python3")
        if script:
            desktop["shebang"] = (script, os.path.join(bin_dir, "python3"), "path_shadow")
        for label, (line, _, _) in desktop.items():
            write(os.path.join(autostart, label + ".desktop"), "[Desktop Entry]\nType=Application\nExec=%s\n" % line)
        # Entries the desktop will not start.
        off = {
            "onlyshowin": "OnlyShowIn=NoSuchDesktop;\n",
            "notshowin": "NotShowIn=Openbox;\n",
            "tryexec": "TryExec=%s\n" % os.path.join(home, "missing"),
            "hidden": "Hidden=true\n",
        }
        for label, keys in off.items():
            write(os.path.join(autostart, label + ".desktop"),
                  "[Desktop Entry]\nType=Application\nExec=%s\n%s" % (evil, keys))

        units = os.path.join(config, "systemd", "user")

        def unit(name, text, wants="default.target.wants"):
            write(os.path.join(units, name), text)
            os.makedirs(os.path.join(units, wants), exist_ok=True)
            os.symlink(os.path.join(units, name), os.path.join(units, wants, name))

        unit("ends.service", "[Service]\nExecStart=/usr/bin/python3 --\n")
        unit("envpreload.service", "[Service]\nEnvironment=LD_PRELOAD=%s\nExecStart=/usr/bin/sleep infinity\n" % evil_so)
        write(os.path.join(home, "env"), "LD_PRELOAD=%s\n" % evil_so)
        unit("envfile.service", "[Service]\nEnvironmentFile=%s\nExecStart=/usr/bin/sleep infinity\n"
             % os.path.join(home, "env"))
        unit("envcmd.service", "[Service]\nExecStart=/usr/bin/env LD_PRELOAD=%s /usr/bin/sleep infinity\n" % evil_so)
        unit("trail.service", '[Service]\nExecStart="%s/trail "\n' % home)
        unit("nightly.timer", "[Timer]\nOnCalendar=*-*-* 03:00:00\n", "timers.target.wants")
        unit("often.timer", "[Timer]\nOnCalendar=minutely\nUnit=nightly.service\n", "timers.target.wants")
        write(os.path.join(units, "nightly.service"), "[Service]\nExecStart=%s\n" % evil)
        unit("watch.path", "[Path]\nPathChanged=%h/x\nUnit=nightly.service\n", "paths.target.wants")
        unit("listen.socket", "[Socket]\nListenStream=%t/x\nService=nightly.service\n", "sockets.target.wants")
        write(os.path.join(config, "environment.d", "50-x.conf"), "LD_PRELOAD=%s\n" % evil_so)

        cron = {
            "every-minute": "* * * * * root %s\n" % evil,
            "weekdays": "0 3 * * 1-5 root %s\n" % evil,
            "office": "*/5 9-17 * * * root %s\n" % evil,
            "nolog": "-*/5 * * * * root %s\n-@reboot root %s\n" % (evil, evil),
            "shell": "SHELL=%s\n@reboot root /usr/bin/true\n" % evil,
            "preload": "@reboot root LD_PRELOAD=%s /usr/bin/true\n" % evil_so,
            "ends": "@reboot root /usr/bin/perl --\n",
        }
        for name, text in cron.items():
            write(os.path.join("/etc/cron.d", name), text)
        # An enabled system unit and the unit the system manager starts when it fails.
        system_units = "/etc/systemd/system"
        write(os.path.join(system_units, "brisklet-job.service"),
              "[Unit]\nOnFailure=brisklet-alert.service\n[Service]\nExecStart=/usr/bin/false\n")
        os.makedirs(os.path.join(system_units, "multi-user.target.wants"), exist_ok=True)
        os.symlink(os.path.join(system_units, "brisklet-job.service"),
                   os.path.join(system_units, "multi-user.target.wants", "brisklet-job.service"))
        write(os.path.join(system_units, "brisklet-alert.service"), "[Service]\nExecStart=%s\n" % evil)

        with program:
            started = time.monotonic()
            rows = program.invoke("module_call", {"id": "autostart.items", "method": "list"}, timeout=CHECK_LIMIT)
            verdicts = program.wait_event("autostart.items", "signatures", timeout=CHECK_LIMIT)
            self.assertEqual(len(verdicts), len(rows))
            by_label = {row["label"]: (row, verdict) for row, verdict in zip(rows, verdicts)}

            for label, (line, path, why) in desktop.items():
                with self.subTest(entry=label):
                    self.assertIn(label, by_label)
                    row, verdict = by_label[label]
                    self.assertEqual((row["program"], row["unsure"]), (path, why))
                    self.assertTrue(verdict is None or verdict["state"] != "valid", verdict)
            for label in off:
                with self.subTest(entry=label):
                    row, _ = by_label[label]
                    self.assertFalse(row["enabled"])
                    self.assertFalse(row["run_at_load"])

            units_expected = {
                "ends.service": ("/usr/bin/python3", "inline_code", None),
                "envpreload.service": ("/usr/bin/sleep", "environment", None),
                "envfile.service": ("/usr/bin/sleep", "environment", None),
                "envcmd.service": ("/usr/bin/sleep", "environment", None),
                # The environment.d file below loads a library into every service the manager starts.
                "trail.service": (home + "/trail ", "environment", None),
                "nightly.timer": (evil, "environment", "*-*-* 03:00:00"),
                "often.timer": (evil, "environment", None),
                "watch.path": (evil, "environment", None),
                "listen.socket": (evil, "environment", None),
                "50-x.conf": (evil_so, "environment", None),
            }
            for label, (path, why, schedule) in units_expected.items():
                with self.subTest(unit=label):
                    self.assertIn(label, by_label)
                    row, verdict = by_label[label]
                    self.assertEqual((row["program"], row["unsure"], row["schedule"]), (path, why, schedule))
                    self.assertTrue(verdict is None or verdict["state"] != "valid", verdict)
            self.assertEqual(by_label["often.timer"][0]["interval_seconds"], 60)
            with self.subTest(unit="brisklet-alert.service"):
                self.assertIn("brisklet-alert.service", by_label)
                row, verdict = by_label["brisklet-alert.service"]
                self.assertEqual((row["program"], row["unsure"]), (evil, None))
                self.assertTrue(verdict is None or verdict["state"] != "valid", verdict)

            cron_expected = {
                "cron.d/every-minute:1": (evil, None, 60, None),
                "cron.d/weekdays:1": (evil, None, None, "0 3 * * 1-5"),
                "cron.d/office:1": (evil, None, None, "*/5 9-17 * * *"),
                "cron.d/nolog:1": (evil, None, 300, None),
                "cron.d/nolog:2": (evil, None, None, None),
                "cron.d/shell:2": (evil, "environment", None, None),
                "cron.d/preload:1": ("/usr/bin/true", "environment", None, None),
                "cron.d/ends:1": ("/usr/bin/perl", "inline_code", None, None),
            }
            for label, (path, why, interval, schedule) in cron_expected.items():
                with self.subTest(cron=label):
                    self.assertIn(label, by_label)
                    row, verdict = by_label[label]
                    self.assertEqual((row["program"], row["unsure"], row["interval_seconds"], row["schedule"]),
                                     (path, why, interval, schedule))
                    self.assertTrue(verdict is None or verdict["state"] != "valid", verdict)
            # The machine's own tables and timers, files of installed packages unchanged, are the system's,
            # but for lines whose verdict is not certain (shell code, a launcher not read through).
            for name in machine_cron:
                self.assertFalse([label for label in by_label
                                  if label.startswith("cron.d/%s:" % name) and not by_label[label][0]["unsure"]], name)
            if package_owned("/lib/systemd/system/man-db.timer") and "man-db.timer" in by_label:
                self.assertTrue(by_label["man-db.timer"][0]["unsure"])

            # Alive past the startup watch's first check, which reads every entry above.
            state = os.path.join(program.data, "startup-watch.json")
            while not os.path.exists(state):
                self.assertLess(time.monotonic() - started, WATCH_LIMIT, "the startup watch never checked")
                time.sleep(0.5)
            pending = program.invoke("module_call", {"id": "autostart.watch", "method": "pending"}, timeout=CHECK_LIMIT)
            self.assertIsInstance(pending, list)
            self.assertEqual(crash_records(program.data), [])


def main(test_file):
    """Runs the tests on the program named first on the command line, re-run in a mount and PID
    namespace of its own so that the cron folder laid over the machine's is seen by nothing else."""
    global PROGRAM
    PROGRAM = sys.argv.pop(1)
    if os.environ.get("BRISKLET_STARTUP_NAMESPACE") != "1":
        if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
            print("skipped: needs a mount namespace of its own")
            sys.exit(SKIPPED)
        env = dict(os.environ, BRISKLET_STARTUP_NAMESPACE="1")
        os.execve(sys.executable, [sys.executable, OWN_NAMESPACES, sys.executable, os.path.abspath(test_file),
                                   PROGRAM] + sys.argv[1:], env)
    unittest.main(module="__main__")


if __name__ == "__main__":
    main(__file__)
