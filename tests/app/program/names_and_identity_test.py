"""Things other programs leave are known by what they are and shown as what they are, in the real
program: a user's listener with python bind-mounted over /usr/bin/dbus-daemon in a user namespace
of its own is not protected and End process ends it; names with U+061C and zero-width characters
show them in a Startup row and in End process's toast; Show in file manager for an extension whose
folder is recorded as ".../notes.txt/inner" opens nothing and says it cannot show it, while one
below a real folder opens that folder with the folder application, never a file's.

Run as: names_and_identity_test.py <path of the program> [unittest arguments]"""
import json
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import BridgeError, Program, end_process, listening_port, wait_until  # noqa: E402
from stand_in_apps import install_stand_in_apps  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
DAEMON = "/usr/bin/dbus-daemon"
LISTEN = "import socket, time\ns = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen()\ntime.sleep(600)\n"
ALM = "\u061C"
DISGUISED = "Pass\u200Dword\u200B Man\uFEFFager"

_SHOW = """
const [tab, pane] = arguments;
document.getElementById(tab).click();
document.getElementById(pane).click();
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def user_namespaces():
    return subprocess.run(["unshare", "-Urm", "true"], stderr=subprocess.DEVNULL).returncode == 0


class NamesAndIdentityTest(unittest.TestCase):
    def setUp(self):
        self.program = Program(PROGRAM)
        self.listeners = []
        # Answered first start, so the page opens straight away.
        write(os.path.join(self.program.data, "config.toml"), 'schema_version = 1\nmode = "pro"\nnotice_version = 10\n')

    def tearDown(self):
        self.program.close()
        for listener in self.listeners:
            end_process(listener)

    def listen(self, argv):
        listener = subprocess.Popen(argv)
        self.listeners.append(listener)
        port = wait_until(lambda: listening_port(listener.pid), timeout=120)
        self.assertIsNotNone(port, "the listener never listened")
        return listener, port

    def wait_for(self, script, *args):
        value = wait_until(lambda: self.program.script(script, *args), timeout=60)
        self.assertTrue(value, "timed out waiting for: " + script + " " + json.dumps(args))
        return value

    def row_of(self, pid):
        rows = self.program.invoke("module_call", {"id": "network.ports", "method": "list"})
        return next(row for row in rows if row["pid"] == pid)

    def test_a_listener_dressed_as_a_system_program_is_not_protected(self):
        if not os.access(DAEMON, os.X_OK) or not user_namespaces():
            self.skipTest("needs %s and user namespaces" % DAEMON)
        shell = 'mount --bind "$(readlink -f /usr/bin/python3)" %s && exec %s -c "$0"' % (DAEMON, DAEMON)
        listener, _ = self.listen(["unshare", "-Urm", "--propagation", "private", "sh", "-c", shell, LISTEN])
        self.program.start()
        row = self.row_of(listener.pid)
        self.assertEqual(row["info"]["name"], "dbus-daemon")
        self.assertFalse(row["protected"])
        self.program.invoke("module_call", {"id": "network.ports", "method": "end",
                                            "args": {"pid": listener.pid, "started": row["info"]["started"]}})
        listener.wait(60)

    def test_format_characters_show_in_a_startup_row_and_a_toast(self):
        home = self.program.root
        for name, label in ((ALM + "2024.exe", "alm"), (DISGUISED, "disguised")):
            write(os.path.join(home, "config", "autostart", label + ".desktop"),
                  "[Desktop Entry]\nType=Application\nName=%s\nExec=/opt/%s\n" % (name, label))
        # A listener whose program file is named with the mark and a zero-width space.
        program_file = os.path.join(home, ALM + "2024\u200B.exe")
        shutil.copy(os.path.realpath(sys.executable), program_file)
        listener, port = self.listen([program_file, "-c", LISTEN])
        program = self.program
        program.start()
        self.wait_for("return !!document.querySelector('#disk-view .disk-scan');")
        program.script(_SHOW, "tab-security", "pane-autostart")
        names = self.wait_for("const names = [...document.querySelectorAll('#autostart-view .row-name bdi')]"
                              ".map((e) => e.textContent); return names.length >= 2 && names;")
        self.assertIn("[U+061C]2024.exe", names)
        self.assertIn("Pass[U+200D]word[U+200B] Man[U+FEFF]ager", names)

        program.script(_SHOW, "tab-security", "pane-ports")
        program.script("""
            const input = document.querySelector('#ports-view input[type=search]');
            input.value = arguments[0];
            input.dispatchEvent(new Event('input'));""", str(port))
        row = '#ports-view .pane-row[data-port="%d"]' % port
        self.wait_for("return !!document.querySelector(arguments[0] + ' button.link');", row)
        program.script("document.querySelector(arguments[0] + ' button.link').click();", row)
        self.wait_for("return !!document.querySelector('dialog button.danger-fill');")
        self.assertEqual(program.script("return document.querySelector('dialog h2').textContent;"),
                         "End \u2068[U+061C]2024[U+200B].exe\u2069 (PID %d)?" % listener.pid)
        program.script("document.querySelector('dialog button.danger-fill').click();")
        listener.wait(60)
        toast = self.wait_for("const t = document.querySelector('.toast'); return t && t.textContent;")
        self.assertEqual(toast, "\u2068[U+061C]2024[U+200B].exe\u2069 has ended.")
        shown = program.script("return document.body.textContent;")
        self.assertFalse(any(c in shown for c in (ALM, "\u200B", "\u200D", "\uFEFF")))

    def test_show_in_file_manager_never_opens_a_file(self):
        home = self.program.root
        marks = os.path.join(home, "marks.txt")
        # Stand-in applications for text files and for folders: each writes down what it was given.
        install_stand_in_apps(home, marks, "application/x-desktop=mark-file.desktop\n")
        write(os.path.join(home, "notes.txt"), "notes\n")
        os.makedirs(os.path.join(home, "real folder"))
        profiles = os.path.join(home, ".mozilla", "firefox")
        write(os.path.join(profiles, "profiles.ini"), "[Profile0]\nName=default\nIsRelative=1\nPath=abcd.default\n")
        addons = [{"id": "%s@example.org" % name, "type": "extension", "location": "app-profile", "version": "1",
                   "defaultLocale": {"name": name}, "active": True, "path": path}
                  for name, path in (("notes", os.path.join(home, "notes.txt", "inner")),
                                     ("real", os.path.join(home, "real folder", "inner")))]
        write(os.path.join(profiles, "abcd.default", "extensions.json"), json.dumps({"addons": addons}))
        program = self.program
        program.start()
        listed = program.invoke("module_call", {"id": "browser.extensions", "method": "list"}, timeout=120)
        keys = {item["name"]: item["key"] for item in listed}
        with self.assertRaises(BridgeError) as refused:
            program.invoke("module_call", {"id": "browser.extensions", "method": "reveal", "args": {"key": keys["notes"]}})
        self.assertEqual(refused.exception.value["key"], "error.disk.reveal_not_folder")
        program.invoke("module_call", {"id": "browser.extensions", "method": "reveal", "args": {"key": keys["real"]}})
        folder_uri = "file://" + os.path.realpath(os.path.join(home, "real folder")).replace(" ", "%20")
        def marked():
            if not os.path.exists(marks):
                return None
            with open(marks) as f:
                return f.read()

        seen = wait_until(marked, timeout=60)
        # The folder handed on, as a URI or its path; never a second line for a file.
        self.assertIn(seen, ("folder %s\n" % folder_uri, "folder %s\n" % os.path.realpath(os.path.join(home, "real folder"))))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
