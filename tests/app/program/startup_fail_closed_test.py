"""The Startup list gives a verdict only for what it read in full, and lists what the user's service
manager would start without a link of its own: a unit whose settings change which program runs (a
search path of its own, a bind mount), a desktop entry started by D-Bus or filled from its own name,
a flatpak launcher, a service wanted by a drop-in of default.target, a manager setting that loads a
library into every service. Each row says what was not read, in the page's language.

Run as: startup_fail_closed_test.py <path of the program> [folder for the screenshots]"""
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import START_LIMIT, Program, wait_until  # noqa: E402

PROGRAM = "build/app/brisklet"
SHOTS = None
NEEDED = ["/usr/bin/true", "/usr/bin/env"]
# The signature check reads the package database once per program: far inside this bound.
CHECK_LIMIT = 120
# The explanation of a row whose setting was not read, in each language, with the setting named.
NOT_CHECKED = {"en": "Not checked", "ja": "未確認", "ko": "확인 안 함"}


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def home_entries(home):
    """Writes the entries; returns label -> (why no verdict, what the row names as not read)."""
    evil = os.path.join(home, "bin", "evil")
    write(evil, "#!/bin/sh\nexit 0\n", 0o755)
    units = os.path.join(home, "config", "systemd", "user")
    wants = os.path.join(units, "default.target.wants")
    os.makedirs(wants)
    unit_texts = {
        "searchpath.service": "ExecSearchPath=%h/bin\nExecStart=true\n",
        "bound.service": "BindReadOnlyPaths=%h/bin/evil:/usr/bin/true\nExecStart=/usr/bin/true\n",
        "flatpak.service": "ExecStart=/usr/bin/flatpak run --command=sh org.example.App -c true\n",
    }
    for name, text in unit_texts.items():
        write(os.path.join(units, name), "[Service]\n" + text)
        os.symlink(os.path.join(units, name), os.path.join(wants, name))
    # Wanted by a drop-in of default.target only, and replaced through user.control.
    write(os.path.join(units, "default.target.d", "x.conf"), "[Unit]\nWants=wanted.service\n")
    write(os.path.join(units, "wanted.service"), "[Service]\nExecStart=/usr/bin/true\n")
    write(os.path.join(home, "config", "systemd", "user.control", "wanted.service.d", "x.conf"),
          "[Service]\nExecStart=\nExecStart=%s --wanted\n" % evil)
    write(os.path.join(home, "config", "systemd", "user.conf"),
          "[Manager]\nDefaultEnvironment=LD_PRELOAD=%s\n" % os.path.join(home, "x.so"))
    autostart = os.path.join(home, "config", "autostart")
    write(os.path.join(autostart, "org.example.Dbus.desktop"),
          "[Desktop Entry]\nType=Application\nExec=/usr/bin/true\nDBusActivatable=true\n")
    write(os.path.join(autostart, "named.desktop"),
          "[Desktop Entry]\nType=Application\nName=LD_PRELOAD=%s\nExec=/usr/bin/env %%c /usr/bin/true\n"
          % os.path.join(home, "x.so"))
    return {
        "searchpath.service": ("unread_key", "ExecSearchPath="),
        "bound.service": ("unread_key", "BindReadOnlyPaths="),
        "flatpak.service": ("unknown_wrapper", "flatpak run org.example.App"),
        "wanted.service": ("environment", None),
        "user.conf": ("environment", "LD_PRELOAD"),
        "org.example.Dbus": ("unread_key", "DBusActivatable="),
        "named": ("unread_key", "%c"),
    }


class StartupFailClosedTest(unittest.TestCase):
    def wait_for(self, program, script, *args, timeout=START_LIMIT):
        value = wait_until(lambda: program.script(script, *args), timeout)
        self.assertTrue(value, "not reached: " + script)
        return value

    def test_rows_not_read_in_full_have_no_verdict_and_name_what_was_not_read(self):
        missing = [p for p in NEEDED if not os.path.exists(p)]
        if missing:
            self.skipTest("needs " + ", ".join(missing))
        for language in ("en", "ja", "ko"):
            with self.subTest(language=language):
                program = Program(PROGRAM, window_manager=True)
                expected = home_entries(program.root)
                with open(os.path.join(program.data, "config.toml"), "w") as config:
                    config.write('schema_version = 1\nmode = "companion"\nnotice_version = 10\nlanguage = "%s"\n' % language)
                with program:
                    rows = program.invoke("module_call", {"id": "autostart.items", "method": "list"})
                    verdicts = program.wait_event("autostart.items", "signatures", timeout=CHECK_LIMIT)
                    by_label = {row["label"]: (row, verdict) for row, verdict in zip(rows, verdicts)}
                    for label, (why, detail) in expected.items():
                        self.assertIn(label, by_label)
                        row, verdict = by_label[label]
                        self.assertEqual((row["unsure"], row["unsure_detail"]), (why, detail), label)
                        self.assertIsNone(verdict, label)
                    self.assertEqual(by_label["wanted.service"][0]["program"], os.path.join(program.root, "bin", "evil"))

                    # On the page: each such row says it was not checked, and names the setting.
                    texts = self.wait_for(program, """
                        const pane = document.getElementById("pane-autostart");
                        const rows = [...document.querySelectorAll(".pane-row")];
                        if (rows.length === 0) {
                            document.getElementById("tab-security")?.click();
                            pane?.click();
                            return null;
                        }
                        const row = rows.find((r) => r.textContent.includes("searchpath.service"));
                        if (!row) return null;
                        row.scrollIntoView({block: "center"});
                        return row.textContent;""")
                    self.assertIn(NOT_CHECKED[language], texts)
                    self.assertIn("ExecSearchPath=", texts)
                    if SHOTS:
                        time.sleep(1)  # for the picture only: the scroll settles
                        with open(os.path.join(SHOTS, "startup-not-checked-%s.png" % language), "wb") as f:
                            f.write(program.screenshot())


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        SHOTS = sys.argv.pop(1)
        os.makedirs(SHOTS, exist_ok=True)
    unittest.main()
