"""The Startup list gives a verdict only for what it read in full, and lists what the user's service
manager would start without a link of its own: a unit whose settings change which program runs (a
search path of its own, a bind mount), a desktop entry started by D-Bus or filled from its own name,
a flatpak launcher, a service wanted by a drop-in of default.target, a manager setting that loads a
library into every service. What keeps a verdict is an allow-list: a command xargs takes from a
file, a variable not known to be harmless, perl -I, a packaged Python script while the person's
user-site start-up file exists. Each row says what was not read or what took the verdict away, in
the page's language; a unit of the person's own started on another's success is listed.

Run as: startup_fail_closed_test.py <path of the program> [folder for the screenshots]"""
import json
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import START_LIMIT, Program, wait_until  # noqa: E402
sys.path.insert(0, HERE)
from startup_entries_test import system_script  # noqa: E402

PROGRAM = "build/app/brisklet"
SHOTS = None
NEEDED = ["/usr/bin/true", "/usr/bin/env"]
ALLOW_LIST_NEEDED = NEEDED + ["/usr/bin/xargs", "/usr/bin/perl", "/usr/bin/json_pp", "/usr/bin/openssl", "/usr/bin/python3"]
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


def catalog(language):
    with open(os.path.join(ROOT, "ui", "locales", language + ".json"), encoding="utf-8") as f:
        return json.load(f)


def allow_list_entries(home):
    """Writes entries whose verdict an allow-list takes away; returns label -> (why no verdict, what
    the row names), and the person's script."""
    mine = os.path.join(home, "bin", "mine")
    write(mine, "#!/bin/sh\nexit 0\n", 0o755)
    write(os.path.join(home, "args"), mine + "\n")
    autostart = os.path.join(home, "config", "autostart")
    desktop = {
        "xargs": "/usr/bin/xargs -a %s /usr/bin/env" % os.path.join(home, "args"),
        "openssl": "env LANG=C OPENSSL_CONF=%s openssl version" % os.path.join(home, "x.cnf"),
        "perl": "perl -I%s /usr/bin/json_pp -v" % os.path.join(home, "lib"),
    }
    expected = {
        "xargs": ("from_input", None),
        "openssl": ("environment", "OPENSSL_CONF"),
        "perl": ("unknown_option", "-I" + os.path.join(home, "lib")),
    }
    script = system_script(b"#!/usr/bin/python3")
    if script:
        version = subprocess.run(["/usr/bin/python3", "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
                                 stdout=subprocess.PIPE, text=True, check=True).stdout.strip()
        hook = os.path.join(home, ".local", "lib", "python" + version, "site-packages", "usercustomize.py")
        write(hook, "pass\n")
        desktop["python"] = script + " --help"
        expected["python"] = ("start_hook", hook)
    for label, exec_line in desktop.items():
        write(os.path.join(autostart, label + ".desktop"), "[Desktop Entry]\nType=Application\nExec=%s\n" % exec_line)
    # A unit of the person's own, started when another one succeeds.
    units = os.path.join(home, "config", "systemd", "user")
    write(os.path.join(units, "ok.service"), "[Unit]\nOnSuccess=after.service\n[Service]\nExecStart=/usr/bin/true\n")
    os.makedirs(os.path.join(units, "default.target.wants"))
    os.symlink(os.path.join(units, "ok.service"), os.path.join(units, "default.target.wants", "ok.service"))
    write(os.path.join(units, "after.service"), "[Service]\nExecStart=%s\n" % mine)
    return expected, mine


class StartupFailClosedTest(unittest.TestCase):
    def wait_for(self, program, script, *args, timeout=START_LIMIT):
        value = wait_until(lambda: program.script(script, *args), timeout)
        self.assertTrue(value, "not reached: " + script)
        return value

    def in_each_language(self, needed, entries, check):
        """Starts the program on a home of `entries` in each page language; `check(program, language,
        rows by label, what entries returned)` runs while it is up."""
        missing = [p for p in needed if not os.path.exists(p)]
        if missing:
            self.skipTest("needs " + ", ".join(missing))
        for language in ("en", "ja", "ko"):
            with self.subTest(language=language):
                program = Program(PROGRAM, window_manager=True)
                written = entries(program.root)
                with open(os.path.join(program.data, "config.toml"), "w") as config:
                    config.write('schema_version = 1\nmode = "companion"\nnotice_version = 10\nlanguage = "%s"\n' % language)
                with program:
                    rows = program.invoke("module_call", {"id": "autostart.items", "method": "list"})
                    verdicts = program.wait_event("autostart.items", "signatures", timeout=CHECK_LIMIT)
                    by_label = {row["label"]: (row, verdict) for row, verdict in zip(rows, verdicts)}
                    check(program, language, by_label, written)

    def assert_no_verdict(self, by_label, expected):
        for label, (why, detail) in expected.items():
            self.assertIn(label, by_label)
            row, verdict = by_label[label]
            self.assertEqual((row["unsure"], row["unsure_detail"]), (why, detail), label)
            self.assertIsNone(verdict, label)

    def shown_rows(self, program, find_rows):
        """The text of the rows `find_rows` (a script body over `rows`) picks on the Startup page,
        the last of them scrolled into view."""
        return self.wait_for(program, """
            const pane = document.getElementById("pane-autostart");
            const rows = [...document.querySelectorAll(".pane-row")];
            if (rows.length === 0) {
                document.getElementById("tab-security")?.click();
                pane?.click();
                return null;
            }
            const found = (() => { %s })();
            if (!found || found.some((r) => !r)) return null;
            found[found.length - 1].scrollIntoView({block: "center"});
            return found.map((r) => r.textContent);""" % find_rows)

    def shot(self, program, name):
        if SHOTS:
            time.sleep(1)  # for the picture only: the scroll settles
            with open(os.path.join(SHOTS, name), "wb") as f:
                f.write(program.screenshot())

    def test_rows_not_read_in_full_have_no_verdict_and_name_what_was_not_read(self):
        def check(program, language, by_label, expected):
            self.assert_no_verdict(by_label, expected)
            self.assertEqual(by_label["wanted.service"][0]["program"], os.path.join(program.root, "bin", "evil"))
            # On the page: each such row says it was not checked, and names the setting.
            texts = self.shown_rows(program, 'return [rows.find((r) => r.textContent.includes("searchpath.service"))];')
            self.assertIn(NOT_CHECKED[language], texts[0])
            self.assertIn("ExecSearchPath=", texts[0])
            self.shot(program, "startup-not-checked-%s.png" % language)

        self.in_each_language(NEEDED, home_entries, check)

    def test_rows_say_what_took_the_verdict_away(self):
        def check(program, language, by_label, written):
            expected, mine = written
            self.assert_no_verdict(by_label, expected)
            # Both units of the person's own are listed; the one started after is judged by its file.
            self.assertIn("ok.service", by_label)
            self.assertIn("after.service", by_label)
            after, verdict = by_label["after.service"]
            self.assertEqual(after["program"], mine)
            self.assertTrue(verdict is None or verdict["state"] != "valid", verdict)
            # On the page, the rows name what took the verdict away.
            texts = self.shown_rows(program, """
                return [rows.find((r) => r.querySelector(".row-name")?.textContent === "openssl"),
                        rows.find((r) => r.textContent.includes("json_pp -v"))];""")
            self.assertIn("OPENSSL_CONF", texts[0])
            self.assertIn(catalog(language)["autostart.badge.inline_code"], texts[0])
            self.assertIn("-I" + os.path.join(program.root, "lib"), texts[1])
            self.shot(program, "startup-allow-list-%s.png" % language)

        self.in_each_language(ALLOW_LIST_NEEDED, allow_list_entries, check)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        SHOTS = sys.argv.pop(1)
        os.makedirs(SHOTS, exist_ok=True)
    unittest.main()
