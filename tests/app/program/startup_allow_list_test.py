"""The Startup list keeps a verdict only for what is known not to change what runs: a desktop entry
whose command xargs takes from a file, a variable not known to be harmless, a perl option that
loads modules from the person's folder, a packaged Python script while the person's user-site
start-up file exists, and a unit of the person's own started when another succeeds. Each is listed
with no verdict, and its row says what took the verdict away, in the page's language.

Run as: startup_allow_list_test.py <path of the program> [folder for the screenshots]"""
import glob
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

PROGRAM = "build/app/brisklet"
SHOTS = None
NEEDED = ["/usr/bin/true", "/usr/bin/env", "/usr/bin/xargs", "/usr/bin/perl", "/usr/bin/json_pp", "/usr/bin/openssl",
          "/usr/bin/python3"]
# The signature check reads the package database once per program: far inside this bound.
CHECK_LIMIT = 120


def catalog(language):
    with open(os.path.join(ROOT, "ui", "locales", language + ".json"), encoding="utf-8") as f:
        return json.load(f)


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def packaged_python_script():
    for path in sorted(glob.glob("/usr/bin/*")):
        try:
            with open(path, "rb") as f:
                if f.readline().rstrip(b"\n") == b"#!/usr/bin/python3":
                    return path
        except OSError:
            continue
    return None


def home_entries(home):
    """Writes the entries; returns label -> (why no verdict, what the row names)."""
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
    script = packaged_python_script()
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


class StartupAllowListTest(unittest.TestCase):
    def wait_for(self, program, script, *args, timeout=START_LIMIT):
        value = wait_until(lambda: program.script(script, *args), timeout)
        self.assertTrue(value, "not reached: " + script)
        return value

    def test_rows_say_what_took_the_verdict_away(self):
        missing = [p for p in NEEDED if not os.path.exists(p)]
        if missing:
            self.skipTest("needs " + ", ".join(missing))
        for language in ("en", "ja", "ko"):
            with self.subTest(language=language):
                program = Program(PROGRAM, window_manager=True)
                expected, mine = home_entries(program.root)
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
                    # Both units of the person's own are listed; the one started after is judged by its file.
                    self.assertIn("ok.service", by_label)
                    self.assertIn("after.service", by_label)
                    after, verdict = by_label["after.service"]
                    self.assertEqual(after["program"], mine)
                    self.assertTrue(verdict is None or verdict["state"] != "valid", verdict)

                    # On the page, the rows name what took the verdict away.
                    texts = self.wait_for(program, """
                        const pane = document.getElementById("pane-autostart");
                        const rows = [...document.querySelectorAll(".pane-row")];
                        if (rows.length === 0) {
                            document.getElementById("tab-security")?.click();
                            pane?.click();
                            return null;
                        }
                        const row = rows.find((r) => r.textContent.includes("openssl.desktop") ||
                                                     r.querySelector(".row-name")?.textContent === "openssl");
                        const perl = rows.find((r) => r.textContent.includes("json_pp -v"));
                        if (!row || !perl) return null;
                        perl.scrollIntoView({block: "center"});
                        return [row.textContent, perl.textContent];""")
                    self.assertIn("OPENSSL_CONF", texts[0])
                    self.assertIn("-I" + os.path.join(program.root, "lib"), texts[1])
                    self.assertIn(catalog(language)["autostart.badge.inline_code"], texts[0])
                    if SHOTS:
                        time.sleep(1)  # for the picture only: the scroll settles
                        with open(os.path.join(SHOTS, "startup-allow-list-%s.png" % language), "wb") as f:
                            f.write(program.screenshot())


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        SHOTS = sys.argv.pop(1)
        os.makedirs(SHOTS, exist_ok=True)
    unittest.main()
