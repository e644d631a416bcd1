"""The real program beside a private sound server: a recorder that claims the pid of a process that
does not exist, or pid 1, still shows the microphone "In use", named as the recorder calls itself
and not confirmed, never as a system process.

Run as: camera_mic_claims_test.py <path of the program> [unittest arguments]"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import Program  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
TOOLS = ["/usr/bin/pulseaudio", "/usr/bin/parecord"]
# The monitor looks every 2 s; a loaded machine may take far longer to start the server or a recorder.
STATE_LIMIT = 180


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
        self.recorders = []
        end = time.monotonic() + STATE_LIMIT
        while not os.path.exists(self.socket):
            self.assertLess(time.monotonic(), end, "the sound server did not start")
            time.sleep(0.05)

    def tearDown(self):
        for process in self.recorders + [self.server]:
            process.kill()
            process.wait()

    def record(self, claimed_pid, name):
        env = dict(os.environ, PULSE_SERVER="unix:" + self.socket)
        self.recorders.append(subprocess.Popen(
            ["/usr/bin/parecord", "--device=testsrc", "--property=application.process.id=%d" % claimed_pid,
             "--property=application.name=" + name, "/dev/null"], env=env))

    def test_a_recorder_claiming_another_pid_is_in_use_and_not_confirmed(self):
        program = Program(PROGRAM, env={"PULSE_SERVER": "unix:" + self.socket})
        with program:
            self.record(3999999, "claims-missing")
            self.record(1, "claims-init")
            end = time.monotonic() + STATE_LIMIT
            apps = None
            while time.monotonic() < end:
                status = program.invoke("module_call", {"id": "privacy.camera_mic", "method": "status"})
                microphone = status["now"]["microphone"]
                if microphone and len(microphone["apps"]) == 2:
                    apps = microphone["apps"]
                    break
                time.sleep(0.5)
            self.assertIsNotNone(apps, "the microphone never read as in use by both recorders")
            self.assertEqual(sorted((a["name"], a["system"], a.get("confirmed", True)) for a in apps),
                             [("claims-init", False, False), ("claims-missing", False, False)])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
