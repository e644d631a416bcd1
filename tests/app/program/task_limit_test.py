#!/usr/bin/python3
"""The program in a task group of its own that fills up, as a desktop login reaches its task cap:
- the preview's page process killed then: no fresh page process is started into the full group, the
  program goes on (the main window answers) and the preview window says why, with "Load again";
- room made and "Load again" pressed from the keyboard: the preview's page comes back in a fresh
  process and the next file shows.

Needs the right to make a task group (the pids controller, as root): skipped otherwise (77).

Run as: task_limit_test.py <path of the program> [unittest arguments]"""
import os
import re
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import program_driver  # noqa: E402
from program_driver import wait_until  # noqa: E402
sys.path.insert(0, HERE)
from preview_bounds_test import PreviewWindow  # noqa: E402
from stuck_mount_test import product_constant  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
PAST_ONBOARDING = 'schema_version = 1\nmode = "companion"\nnotice_version = 10\n'
START_ROOM = product_constant("app/shell/page_bounds.h", "kPageStartRoom")
SHOTS = os.environ.get("BRISKLET_SCREENSHOTS")


class TaskGroup:
    """A task group of the test's own under the pids controller (the unified hierarchy's, or the
    older one's), removed at the end once the processes in it have left."""

    def __init__(self):
        if os.path.exists("/sys/fs/cgroup/cgroup.controllers"):
            root = "/sys/fs/cgroup"
        elif os.path.exists("/sys/fs/cgroup/pids/cgroup.procs"):
            root = "/sys/fs/cgroup/pids"
        else:
            raise unittest.SkipTest("no pids controller")
        self.path = os.path.join(root, "brisklet-task-limit-%d" % os.getpid())
        try:
            os.mkdir(self.path)
        except OSError as error:
            raise unittest.SkipTest("no task group of our own: %s" % error)
        if not os.path.exists(os.path.join(self.path, "pids.max")):
            os.rmdir(self.path)
            raise unittest.SkipTest("the group has no pids.max")
        self.parent = root

    def write(self, name, value):
        with open(os.path.join(self.path, name), "w") as f:
            f.write(str(value))

    def current(self):
        with open(os.path.join(self.path, "pids.current")) as f:
            return int(f.read())

    def enter(self, pid):
        self.write("cgroup.procs", pid)

    def remove(self):
        try:
            with open(os.path.join(self.path, "cgroup.procs")) as f:
                left = f.read().split()
            for pid in left:
                with open(os.path.join(self.parent, "cgroup.procs"), "w") as f:
                    f.write(pid)
        except OSError:
            pass
        try:
            os.rmdir(self.path)
        except OSError:
            pass


class TaskLimitTest(PreviewWindow, unittest.TestCase):
    def shot(self, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            subprocess.run(["import", "-silent", "-window", "root", os.path.join(SHOTS, name)], env=self.env)

    def peek_window(self, name):
        found = self.xdotool("search", "--onlyvisible", "--name", "^%s$" % re.escape(name)).split()
        return found[0] if found else None

    def test_a_full_task_group_starts_no_page_and_load_again_brings_it_back(self):
        group = TaskGroup()
        self.addCleanup(group.remove)
        self.program = program_driver.Program(PROGRAM, window_manager=True)
        with open(os.path.join(self.program.data, "config.toml"), "w") as f:
            f.write(PAST_ONBOARDING)
        self.program.start()
        self.addCleanup(self.program.close)
        self.documents = os.path.join(self.program.root, "Documents")
        os.makedirs(self.documents)
        self.env = dict(self.program.env)
        self.pid = self.program_pid()
        main_pages = self.web_processes()

        first = self.picture("first.png", 0x33AA77)
        shown = self.preview(first)
        self.assertTrue(self.shows(shown, "33AA77"))
        page = self.web_processes() - main_pages
        self.assertEqual(len(page), 1, page)
        page = page.pop()

        # The program moves into the group, which then has less room than a page process needs:
        # what the program runs now may go on, a new page process may not start.
        group.enter(self.pid)
        group.write("pids.max", group.current() + START_ROOM // 4)
        os.kill(page, signal.SIGKILL)
        window = wait_until(lambda: self.peek_window("first.png"), timeout=30)
        self.assertTrue(window)
        log = lambda: self.program.driver_log()
        self.assertTrue(wait_until(lambda: "no room for the page process of window peek" in log(), timeout=60), log())
        self.assertEqual(self.web_processes() - main_pages - {page}, set(), "no page process started into the full group")
        self.assertTrue(self.program.invoke("app_info"), "the program goes on, and its main window answers")
        self.assertNotIn("keeps ending its process", log())
        self.shot("task-limit-no-room.png")

        # Room again, and Load again pressed from the keyboard (the button has the window's focus).
        group.write("pids.max", "max")
        self.xdotool("windowactivate", "--sync", window)
        self.xdotool("key", "space")
        self.assertTrue(wait_until(lambda: self.web_processes() - main_pages - {page}, timeout=90),
                        "a fresh page process after Load again")
        self.assertIn("the page of window peek is loaded again", log())
        after = self.picture("after.png", 0x2050E0)
        self.assertTrue(self.shows(self.preview(after), "2050E0"), "the next file shows")


if __name__ == "__main__":
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[2:], exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    # Every test skipped: the machine gives no task group of our own.
    sys.exit(77 if result.testsRun and len(result.skipped) == result.testsRun else 0)
