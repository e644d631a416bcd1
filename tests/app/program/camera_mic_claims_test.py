"""The real program beside a private PulseAudio, which keeps whatever a client says of itself:
recorders claiming the pid of a running system program (by its name and by its whole path), or
setting PipeWire's own record of the client's process to that program's pid, to init's or to the
program's own, each show the microphone "In use", named as the recorder calls itself and not
confirmed; never as the claimed process, never left out.

Run as: camera_mic_claims_test.py <path of the program> [unittest arguments]"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import Program, process_below, wait_until  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
LOCALES = os.path.join(ROOT, "ui", "locales")
SHOTS = os.environ.get("BRISKLET_SCREENSHOTS")
TOOLS = ["/usr/bin/pulseaudio", "/usr/bin/pacat", "/usr/bin/sleep"]
# A loaded machine may take far longer to start the server or a recorder than the monitor to see it.
STATE_LIMIT = 180


def catalog(language):
    with open(os.path.join(LOCALES, language + ".json"), encoding="utf-8") as f:
        return json.load(f)


class CameraMicClaimsTest(unittest.TestCase):
    def setUp(self):
        missing = [t for t in TOOLS if not os.access(t, os.X_OK)]
        if missing:
            self.skipTest("needs " + ", ".join(missing))
        self.run_dir = tempfile.mkdtemp(prefix="brisklet-pulse-")
        self.socket = os.path.join(self.run_dir, "native")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.run_dir, HOME=self.run_dir)
        self.server = subprocess.Popen(
            ["/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--log-target=file:" + os.path.join(self.run_dir, "log"),
             "-L", "module-null-source source_name=testsrc",
             "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + self.socket], env=env)
        self.processes = []
        end = time.monotonic() + STATE_LIMIT
        while not os.path.exists(self.socket):
            self.assertLess(time.monotonic(), end, "the sound server did not start")
            time.sleep(0.05)

    def tearDown(self):
        for process in self.processes + [self.server]:
            process.kill()
            process.wait()
        shutil.rmtree(self.run_dir, ignore_errors=True)

    def record(self, name, claims):
        """A copy of the sound server's recorder named `name` (the name it gives itself), its
        client properties set to `claims` through the client library's own variable."""
        binary = os.path.join(self.run_dir, name)
        shutil.copy("/usr/bin/pacat", binary)
        env = dict(os.environ, PULSE_SERVER="unix:" + self.socket, PULSE_PROP=claims)
        self.processes.append(subprocess.Popen([binary, "--record", "--device=testsrc", "/dev/null"], env=env))

    def test_recorders_claiming_other_processes_are_named_as_themselves(self):
        program = Program(PROGRAM, env={"PULSE_SERVER": "unix:" + self.socket})
        with open(os.path.join(program.data, "config.toml"), "w") as config:
            config.write('schema_version = 1\nmode = "pro"\nnotice_version = 10\n')
        with program:
            own = wait_until(lambda: process_below(os.getpid(), "brisklet"), timeout=60)
            sleeper = subprocess.Popen(["/usr/bin/sleep", "600"])
            self.processes.append(sleeper)
            self.record("myrec", "application.process.id=%d application.process.binary=sleep" % sleeper.pid)
            self.record("myrec-path", "application.process.id=%d application.process.binary=/usr/bin/sleep"
                        % sleeper.pid)
            self.record("myrec-vouched", "pipewire.sec.pid=%d" % sleeper.pid)
            self.record("myrec-init", "pipewire.sec.pid=1")
            self.record("myrec-own", "pipewire.sec.pid=%d application.process.id=%d" % (own, own))
            names = ["myrec", "myrec-init", "myrec-own", "myrec-path", "myrec-vouched"]

            def microphone():
                status = program.invoke("module_call", {"id": "privacy.camera_mic", "method": "status"})
                found = status["now"]["microphone"]
                return found if found and len(found["apps"]) >= len(names) else None
            found = wait_until(microphone, timeout=STATE_LIMIT, step=0.5)
            self.assertIsNotNone(found, "the microphone never read as in use by every recorder")
            self.assertEqual(sorted((a["name"], a["system"], a.get("confirmed", True)) for a in found["apps"]),
                             [(name, False, False) for name in names])

            # On the page, in each language: every recorder by its own name, not confirmed.
            program.script("document.getElementById('tab-security').click();"
                           "document.getElementById('pane-avmonitor').click();")
            for language in ("en", "ja", "ko"):
                with self.subTest(language=language):
                    program.script("const s = document.getElementById('language-select'); s.value = arguments[0];"
                                   "s.dispatchEvent(new Event('change'));", language)
                    texts = catalog(language)
                    card = wait_until(lambda: program.script(
                        "if (document.documentElement.lang !== arguments[0]) return null;"
                        "const c = document.querySelector('#avmonitor-view .av-card[data-kind=microphone]');"
                        "return c && c.classList.contains('in-use') && c.offsetParent ? c.textContent : null;",
                        language), timeout=30, step=0.2)
                    self.assertIsNotNone(card, "the microphone card is not shown in use")
                    for name in names:
                        self.assertIn(texts["avmonitor.unconfirmed_app"].replace("{name}", "\u2068%s\u2069" % name), card)
                    for other in ("sleep", "brisklet", "systemd", "init ", texts["avmonitor.system_app"].split("}")[-1]):
                        if other:
                            self.assertNotIn(other, card.replace("myrec-init", ""))
                    if SHOTS:
                        os.makedirs(SHOTS, exist_ok=True)
                        time.sleep(0.5)  # the page settles before the picture
                        subprocess.run(["import", "-window", "root",
                                        os.path.join(SHOTS, "camera-mic-claims-%s.png" % language)],
                                       env=program.env, timeout=60, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, check=False)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
