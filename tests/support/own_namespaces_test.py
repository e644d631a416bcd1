#!/usr/bin/python3
"""A run through own_namespaces.py that is killed (SIGKILL) from outside while an ntfs-3g daemon
in it is stopped leaves no process of it behind: whether the process a test runner started
(unshare) is killed, or the command itself. Needs root, /dev/fuse, ntfs-3g and mkntfs; exits
with 77 (skipped) without them."""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "program"))
from stuck_mount_test import missing_prerequisite  # noqa: E402

OWN_NAMESPACES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "own_namespaces.py")
SKIPPED = 77
# Only stops a hang: the kernel ends the processes as the namespace's first process ends.
GONE_LIMIT = 120

# Mounts a fresh image with ntfs-3g, stops the daemon, says its own and the daemon's process ids,
# then waits for the end of its input, which never comes.
INSIDE = r"""
import os, signal, subprocess, sys, time
folder = sys.argv[1]
image, mount_point = os.path.join(folder, "stuck.img"), os.path.join(folder, "mnt")
with open(image, "wb") as f:
    f.truncate(8 << 20)
subprocess.run(["mkntfs", "-q", "-F", "-f", image], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.mkdir(mount_point)
daemon = subprocess.Popen(["ntfs-3g", "-o", "no_detach", image, mount_point],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
while subprocess.run(["mountpoint", "-q", mount_point]).returncode != 0:
    if daemon.poll() is not None:
        sys.exit("ntfs-3g did not mount the image")
    time.sleep(0.05)
os.kill(daemon.pid, signal.SIGSTOP)
while open("/proc/%d/stat" % daemon.pid).read().rsplit(")", 1)[1].split()[0] != "T":
    time.sleep(0.05)
print(os.getpid(), daemon.pid, flush=True)
sys.stdin.read()
"""


def status_field(pid, name):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split()[1:]
    return []


def namespace_members(first):
    """The processes in the PID namespace of `first`, by their id in that namespace."""
    namespace = os.readlink("/proc/%d/ns/pid" % first)
    members = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/ns/pid" % entry) == namespace:
                members[int(status_field(int(entry), "NSpid")[-1])] = int(entry)
        except (OSError, IndexError):
            pass
    return members


class KilledRunTest(unittest.TestCase):
    def test_a_killed_run_leaves_no_stopped_daemon(self):
        for killed in ("unshare", "command"):
            with self.subTest(killed=killed):
                folder = tempfile.mkdtemp(prefix="brisklet-own-namespaces-")
                self.addCleanup(shutil.rmtree, folder, True)
                run = subprocess.Popen([sys.executable, OWN_NAMESPACES, sys.executable, "-c", INSIDE, folder],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                self.addCleanup(run.stdout.close)
                self.addCleanup(run.stdin.close)
                said = run.stdout.readline().split()
                self.assertEqual(len(said), 2, "the command never got its daemon stopped")
                command, daemon = (int(n) for n in said)

                with open("/proc/%d/task/%d/children" % (run.pid, run.pid)) as f:
                    first = int(f.read().split()[0])
                members = namespace_members(first)
                self.assertEqual(status_field(members[daemon], "Name"), ["ntfs-3g"])
                self.assertEqual(status_field(members[daemon], "State")[0], "T")
                left = {pid: os.pidfd_open(pid) for pid in members.values()}
                for fd in left.values():
                    self.addCleanup(os.close, fd)

                os.kill(run.pid if killed == "unshare" else members[command], signal.SIGKILL)
                run.wait()
                for pid, fd in left.items():
                    ready, _, _ = select.select([fd], [], [], GONE_LIMIT)
                    self.assertEqual(ready, [fd], "process %d is still there" % pid)
                listed = subprocess.run(["pgrep", "ntfs-3g"], capture_output=True, text=True).stdout.split()
                self.assertNotIn(str(members[daemon]), listed)


if __name__ == "__main__":
    why = missing_prerequisite()
    if why:
        print("skipped: " + why)
        sys.exit(SKIPPED)
    unittest.main()
