#!/usr/bin/python3
"""The Security tab through the real program: an autostart entry of the user appears in Startup, a
listener of the test appears in Ports and its End ends it, and a Chromium profile in the home
folder appears in Extensions. With BRISKLET_SCREENSHOTS set, each pane is saved there in the light
and the dark theme.

Run as: e2e_security.py <path of the program>"""
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_driver import Program, end_process  # noqa: E402

PROGRAM = None

_SHOW = """
const [tab, pane] = arguments;
document.getElementById(tab).click();
document.getElementById(pane).click();
"""

_TEXT = "const found = document.querySelector(arguments[0]); return found ? found.textContent : null;"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class SecurityPanesTest(unittest.TestCase):
    def setUp(self):
        self.program = Program(PROGRAM)
        home = self.program.root
        # Answered first start, so the page opens straight away.
        write(os.path.join(self.program.data, "config.toml"), 'schema_version = 1\nmode = "pro"\nnotice_version = 10\n')
        write(os.path.join(home, "config", "autostart", "e2e-helper.desktop"),
              "[Desktop Entry]\nType=Application\nName=E2E <b>helper</b>\nExec=/usr/bin/true --e2e\n")
        profile = os.path.join(home, "config", "chromium", "Default")
        extension_id = "abcdefghijklmnopabcdefghijklmnop"
        write(os.path.join(profile, "Extensions", extension_id, "1.2_0", "manifest.json"), json.dumps({
            "manifest_version": 3, "name": "E2E <i>extension</i>", "version": "1.2",
            "permissions": ["cookies", "tabs"], "host_permissions": ["<all_urls>"]}))
        write(os.path.join(profile, "Preferences"),
              json.dumps({"extensions": {"settings": {extension_id: {"disable_reasons": []}}}}))
        write(os.path.join(home, "config", "chromium", "Local State"),
              json.dumps({"profile": {"info_cache": {"Default": {"name": "Person 1"}}}}))
        self.listener = subprocess.Popen(
            [sys.executable, "-c",
             "import socket, time\n"
             "s = socket.socket(); s.bind(('0.0.0.0', 0)); s.listen()\n"
             "print(s.getsockname()[1], flush=True)\n"
             "time.sleep(600)\n"],
            stdout=subprocess.PIPE, text=True)
        self.port = int(self.listener.stdout.readline())
        self.program.start()
        self.shots = os.environ.get("BRISKLET_SCREENSHOTS")

    def tearDown(self):
        self.program.close()
        end_process(self.listener)
        self.listener.stdout.close()

    def wait_for(self, script, *args, limit=60.0):
        end = time.monotonic() + limit
        while True:
            value = self.program.script(script, *args)
            if value:
                return value
            if time.monotonic() > end:
                self.fail("timed out waiting for: " + script + " " + json.dumps(args))
            time.sleep(0.2)

    def text(self, selector):
        return self.program.script(_TEXT, selector)

    def snap(self, name):
        if not self.shots:
            return
        os.makedirs(self.shots, exist_ok=True)
        self.program.screenshot()  # the first one may show a frame from before the last change
        for theme in ("light", "dark"):
            self.program.script("document.documentElement.setAttribute('data-theme', arguments[0]);", theme)
            time.sleep(0.3)
            with open(os.path.join(self.shots, "%s-%s.png" % (name, theme)), "wb") as f:
                f.write(self.program.screenshot())
        self.program.script("document.documentElement.removeAttribute('data-theme');")

    def test_panes_show_what_the_machine_holds(self):
        program = self.program
        # A click before the page has wired its tabs and made its views is lost: the disk view's
        # start screen comes last.
        self.wait_for("return !!document.querySelector('#disk-view .disk-scan');")
        program.script(_SHOW, "tab-security", "pane-autostart")
        self.wait_for("return [...document.querySelectorAll('#autostart-view .row-name')]"
                      ".some((e) => e.textContent === 'E2E <b>helper</b>');")
        self.assertEqual(program.script("return document.querySelectorAll('#autostart-view b').length;"), 0)
        self.snap("startup")

        program.script(_SHOW, "tab-security", "pane-ports")
        program.script("""
            const input = document.querySelector('#ports-view input[type=search]');
            input.value = arguments[0];
            input.dispatchEvent(new Event('input'));""", str(self.port))
        row = '#ports-view .pane-row[data-port="%d"]' % self.port
        self.wait_for("return !!document.querySelector(arguments[0] + ' button.link');", row)
        self.assertIn("python3", self.text(row + " .row-name"))
        self.assertIn("PID %d" % self.listener.pid, self.text(row + " .row-name"))
        self.snap("ports")
        program.script("document.querySelector(arguments[0] + ' button.link').click();", row)
        self.wait_for("return !!document.querySelector('dialog button.danger-fill');")
        self.assertEqual(self.text("dialog p"),
                         "It is using port %d. Anything it has not saved may be lost." % self.port)
        program.script("document.querySelector('dialog button.danger-fill').click();")
        self.listener.wait(30)
        self.wait_for("const t = document.querySelector('.toast'); return t && t.textContent.endsWith('has ended.');")
        self.assertIsNone(program.script("return document.querySelector(arguments[0]);", row))

        program.script(_SHOW, "tab-security", "pane-connections")
        self.wait_for("return !!document.querySelector('#connections-view .pane-toolbar');")
        self.snap("connections")

        program.script(_SHOW, "tab-security", "pane-extensions")
        self.wait_for("return !!document.querySelector('#extensions-view .pane-card');")
        self.assertEqual(self.text("#extensions-view .pane-card .row-name"), "E2E <i>extension</i>")
        self.assertEqual(self.text("#extensions-view .pane-card .row-detail"), "Chromium · Person 1")
        self.assertEqual(self.text("#extensions-view .pane-card .tag"), "Worth a look")
        self.snap("extensions")

        program.script(_SHOW, "tab-security", "pane-avmonitor")
        self.wait_for("return !!document.querySelector('#avmonitor-view .av-card');")
        self.snap("camera")


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
