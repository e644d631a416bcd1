#!/usr/bin/python3
"""The real program with an NTFS mount whose ntfs-3g daemon is stopped (SIGSTOP), the way a
hung FUSE or network mount behaves: the window's calls still answer, the Disk tab draws its
targets, the stuck mount keeps one probe thread however often it is asked, content searches
leave it out, say so and end, a disk scan never waits on it, and a full snapshot folder is
reported.

The mount lies at the program's ~/Dropbox, so that it is both a drive and a cloud folder
candidate. Runs in a mount and a PID namespace of its own (it re-runs itself through
tests/support/own_namespaces.py); the daemon is resumed and the mount taken away whatever
happens, and should the run be killed, the daemon ends with it. Needs root, /dev/fuse, ntfs-3g
and mkntfs; exits with 77 (skipped) without them.

Run as: stuck_mount_test.py <path of the program> [unittest arguments]"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support")
sys.path.insert(0, SUPPORT)
from own_namespaces import run_inside  # noqa: E402
from program_driver import START_LIMIT, BridgeError, Program, descendants, end_process, wait_until  # noqa: E402

PROGRAM = None
SKIPPED = 77
# The program's own deadlines, in seconds: a drive's probe (platform/path_probe.h), a reading with
# no step (modules/search/run.h), a walk with no answer (modules/disk_usage/walk.h), a node
# action's file work (modules/disk_usage/shared.h).
PROBE_DEADLINE = 1.5
READING_STALL = 2.0
READ_DEADLINE = 5.0
ACTION_DEADLINE = 5.0
# The limits below are these deadlines with a wide margin: what they tell apart is a bounded wait
# from a wait on the stopped drive, which never ends; a loaded machine must not decide.
MARGIN = 6
ANSWER_LIMIT = PROBE_DEADLINE * MARGIN
READING_LIMIT = (PROBE_DEADLINE + READING_STALL) * MARGIN
SCAN_LIMIT = (PROBE_DEADLINE + READ_DEADLINE) * MARGIN
ACTION_LIMIT = (PROBE_DEADLINE + ACTION_DEADLINE) * MARGIN


SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")


def product_constant(header, name):
    """A constant of the program's own, as its source states it (`name = 32;`, `name{10'000};` or
    `name = 256ull << 20;`): limits are taken from it, with a wide margin, never from how fast this
    machine is."""
    with open(os.path.join(SOURCE, header)) as f:
        found = re.search(r"\b%s\s*(?:=\s*|\{)([0-9']+)(?:[uU]?[lL]{0,2})(?:\s*<<\s*(\d+))?" % re.escape(name), f.read())
    if not found:
        raise AssertionError("%s is not stated in %s" % (name, header))
    return int(found.group(1).replace("'", "")) << int(found.group(2) or 0)


# Probe threads at most, read before any test hides the source tree.
PROBE_THREAD_CAP = product_constant("platform/path_probe.h", "kProbeThreadCap")
# How often a drive recorded as not answering is looked at, in seconds.
LOOK_EVERY = product_constant("platform/drive_answers.h", "kLookEvery")


def stopped(pid):
    """Whether the process is stopped (SIGSTOP) now."""
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


def missing_prerequisite():
    if os.geteuid() != 0:
        return "mounting needs root"
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        return "no usable /dev/fuse"
    for tool in ("ntfs-3g", "mkntfs", "unshare", "mountpoint"):
        if shutil.which(tool) is None:
            return tool + " is not installed"
    return None


def write_through_ntfs(image, folder, files):
    """Writes the files (names and bytes) into the NTFS image through a mount of its own, taken
    away again so that every byte is in the image."""
    os.makedirs(folder)
    subprocess.run(["ntfs-3g", image, folder], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for name, data in files:
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    finally:
        subprocess.run(["umount", folder], check=True)
        os.rmdir(folder)


class StoppedNtfsMount:
    """An ntfs-3g mount of a fresh small image at `mount_point`, its daemon stopped until close().
    With `folders`, that many folders are made in it; with `fill` (a name and its bytes, or a list
    of them), those files are in the image before the mount: either way the daemon is left running
    until stop().
    `image_mib` sizes the image (8 MiB, or 64 with folders, by default); the folders are spread
    over `tops` folders at its top."""

    def __init__(self, folder, mount_point, folders=0, fill=None, image_mib=None, tops=40):
        self.mount_point = mount_point
        self.daemon = None
        image = os.path.join(folder, "stuck.img")
        with open(image, "wb") as f:
            f.truncate((image_mib or (64 if folders else 8)) << 20)
        subprocess.run(["mkntfs", "-q", "-F", "-f", image], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if fill:
            write_through_ntfs(image, os.path.join(folder, "filling"), [fill] if isinstance(fill, tuple) else fill)
        os.makedirs(mount_point, exist_ok=True)  # the place of a drive taken away lazily, maybe
        # Should this process die, the PID namespace (see main) ends with it and the daemon too.
        self.daemon = subprocess.Popen(["ntfs-3g", "-o", "no_detach", image, mount_point], start_new_session=True,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: subprocess.run(["mountpoint", "-q", mount_point]).returncode == 0, step=0.05):
            self.close()
            raise RuntimeError("ntfs-3g did not mount the image")
        for n in range(folders):
            os.makedirs(os.path.join(mount_point, "d%02d" % (n % tops), "f%05d" % n))
        if not folders and not fill:
            self.stop()

    def stop(self):
        os.kill(self.daemon.pid, signal.SIGSTOP)

    def resume(self):
        os.kill(self.daemon.pid, signal.SIGCONT)

    def close(self):
        if self.daemon is not None:
            end_daemon(self.daemon, self.mount_point)
        self.daemon = None


def end_daemon(daemon, mount_point, *covers):
    """Lets a stopped FUSE daemon go on, takes away `covers` and then its mount, and waits for it
    to end (killed after 10 s)."""
    try:
        os.kill(daemon.pid, signal.SIGCONT)
    except OSError:
        pass
    for path in covers + (mount_point,):
        subprocess.run(["umount", "-l", path], stderr=subprocess.DEVNULL)
    try:
        daemon.wait(10)
    except subprocess.TimeoutExpired:
        daemon.kill()
        daemon.wait()


def program_pid(program):
    """The program's process below the WebDriver."""
    for pid in descendants(program._driver.pid):
        try:
            with open("/proc/%d/exe" % pid, "rb"):
                pass
            if os.path.realpath("/proc/%d/exe" % pid) == os.path.realpath(program.program):
                return pid
        except OSError:
            continue
    return None


def descriptors_below(pid, folder):
    """Descriptors the process holds open on `folder` or anything below it."""
    count = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        count += target == folder or target.startswith(folder + "/")
    return count


def threads_named(pid, name):
    count = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                count += f.read().strip() == name
        except OSError:
            pass
    return count


# Folders at the top of a drive that content search never enters.
PRUNED_AT_TOP = {"bin", "boot", "dev", "etc", "lib", "lib32", "lib64", "libx32", "lost+found", "opt", "proc", "run",
                 "sbin", "snap", "sys", "usr", "var"}
SEARCH = "search.files"
LEFT_OUT_TEXT = "~/Dropbox was not read: the drive is not answering"


def hide_other_folders(keep):
    """Lays an empty file system, in this mount namespace only, over every folder of the root
    file system that a content search of "/" would read, except those holding `keep`: an
    Everywhere search then reads only what the test puts there. Answers the folders covered."""
    keep = [os.path.realpath(k) for k in keep]
    device = os.stat("/").st_dev
    covered = []

    def visit(folder):
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if name.startswith(".") or (folder == "/" and name in PRUNED_AT_TOP):
                continue
            if os.path.islink(path) or not os.path.isdir(path) or os.lstat(path).st_dev != device:
                continue
            if any(k == path or k.startswith(path + "/") for k in keep):
                if path not in keep:
                    visit(path)
                continue
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=4k", "tmpfs", path], stderr=subprocess.PIPE)
            if mounted.returncode != 0:
                # Another test's folder may go between the listing and the mount: gone, it needs no cover.
                if os.path.lexists(path):
                    raise AssertionError("%s could not be covered: %s" % (path, mounted.stderr.decode(errors="replace")))
                continue
            covered.append(path)

    visit("/")
    return covered


def threads_on_fuse(pid):
    """Threads of the process asleep waiting for a FUSE daemon's answer."""
    count = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/wchan" % (pid, task)) as f:
                waiting = f.read()
            count += "fuse" in waiting or "request_wait_answer" in waiting
        except OSError:
            pass
    return count


def reading_done(case, search_id, limit):
    """The last "reading" event of the search, once it says done, within `limit` seconds, with
    the hits added by all of its events: a reading may find them in any round. `case` is the
    test case whose program runs it."""
    end = time.monotonic() + limit
    added = []
    while True:
        left = end - time.monotonic()
        case.assertGreater(left, 0, "search %d did not end" % search_id)
        try:
            payload = case.program.wait_event(SEARCH, "reading", left)
        except TimeoutError:
            case.fail("search %d did not end within %d s" % (search_id, limit))
        if payload["id"] != search_id:
            continue
        added += payload["added"]
        if payload["done"]:
            return dict(payload, added=added)


class StoppedMountCase(unittest.TestCase):
    """The program with a stopped mount in its home; make_mount gives the mount."""
    MOUNT_NAME = "Dropbox"
    WINDOW_MANAGER = False

    def make_mount(self, root, mount_point):
        return StoppedNtfsMount(root, mount_point)

    def setUp(self):
        self.program = Program(PROGRAM, window_manager=self.WINDOW_MANAGER)
        self.mount = None
        try:
            with open(os.path.join(self.program.data, "config.toml"), "w") as config:
                config.write('schema_version = 1\nmode = "companion"\nnotice_version = 10\n')
            self.stuck = os.path.join(self.program.root, self.MOUNT_NAME)
            self.mount = self.make_mount(self.program.root, self.stuck)
            self.program.start()
        except BaseException:
            self.tearDown()
            raise

    def tearDown(self):
        # The daemon first: the program's end and the folder's removal must not meet the stuck mount.
        if self.mount:
            self.mount.close()
            self.mount = None
        self.program.close()

    def answers_while_stopped(self, command, args=None):
        """The call answers while the drive's daemon is still stopped: it did not wait on the mount.
        Answers its value."""
        value, _ = self.timed(command, args)
        self.assertTrue(stopped(self.mount.daemon.pid), "%s answered only once the drive went on" % command)
        return value

    def timed(self, command, args=None):
        start = time.monotonic()
        value = self.program.invoke(command, args, timeout=60)
        return value, time.monotonic() - start


class StuckMountTest(StoppedMountCase):
    def test_calls_answer_and_the_disk_tab_draws_its_targets(self):
        calls = [
            ("app_info", None),
            ("module_call", {"id": "disk.usage", "method": "targets"}),
            ("list_modules", None),
            ("module_call", {"id": "network.ports", "method": "list"}),
            ("module_call", {"id": "pet.desktop", "method": "status"}),
            ("take_opened_ling", None),
        ]
        answers = {}
        for command, args in calls:
            with self.subTest(command=command, args=args):
                value, seconds = self.timed(command, args)
                self.assertLess(seconds, ANSWER_LIMIT)
                answers[(command, (args or {}).get("method"))] = value

        rows = {row["root"]: row for row in answers[("module_call", "targets")]}
        self.assertEqual(len(rows), len(answers[("module_call", "targets")]))
        self.assertIn("/", rows)
        self.assertTrue(rows["/"]["answering"])
        self.assertIsNotNone(rows["/"]["volume"])
        self.assertIn(self.stuck, rows, "the stopped mount is still a drive")
        self.assertFalse(rows[self.stuck]["answering"])
        self.assertIsNone(rows[self.stuck]["volume"])
        self.assertFalse(rows[self.stuck]["fast"])
        self.assertEqual(rows[self.stuck]["label"], "Dropbox", "named as when it answers")
        self.assertNotIn("cloud_dropbox", [row["id"] for row in rows.values()], "not a folder while it does not answer")
        drive = rows[self.stuck]["id"]

        # The Disk tab is the first view: its chips are drawn, the stuck drive's says so.
        chip = '.target-chip[data-target="%s"]' % drive
        drawn = wait_until(lambda: self.program.script(
            "return document.querySelectorAll('.disk-targets .target-chip').length;"), 30, 0.1)
        self.assertEqual(drawn, len(rows))
        self.program.script("document.querySelector(arguments[0]).click();", chip)
        silent = wait_until(lambda: self.program.script(
            "const p = document.querySelector('.disk-silent'); return p && p.textContent;"), 10, 0.1)
        self.assertEqual(silent, "This drive is not answering. Its space shows here again once it responds.")

        # Asked again and again, the stuck mount holds one probe thread, and the answers stay quick.
        for _ in range(5):
            _, seconds = self.timed("module_call", {"id": "disk.usage", "method": "targets"})
            self.assertLess(seconds, ANSWER_LIMIT)
        pid = program_pid(self.program)
        self.assertIsNotNone(pid)
        self.assertTrue(wait_until(lambda: threads_on_fuse(pid) == 1, 10, 0.1),
                        "threads waiting on the drive: %d" % threads_on_fuse(pid))
        self.assertLessEqual(threads_named(pid, "path-probe"), PROBE_THREAD_CAP)

        # Another page still works, and the drive comes back once its daemon answers again.
        self.program.script("document.getElementById('tab-settings').click();")
        self.assertTrue(wait_until(lambda: self.program.script(
            "return !document.getElementById('settings-view').hidden;"), 10, 0.1))
        os.kill(self.mount.daemon.pid, signal.SIGCONT)
        self.assertTrue(wait_until(lambda: threads_on_fuse(pid) == 0, 10, 0.1))
        listed = self.timed("module_call", {"id": "disk.usage", "method": "targets"})[0]
        rows = {row["id"]: row for row in listed}
        self.assertTrue(rows[drive]["answering"])
        self.assertIsNotNone(rows[drive]["volume"])
        # The cloud folder found again is the same place: one entry, under the cloud's name.
        self.assertEqual([row["id"] for row in listed if row["root"] == self.stuck], [drive])
        self.assertEqual(rows[drive]["label"], "Dropbox")

    def page_search(self, query=None, scope=None):
        """Types the query or picks the scope on the Search page; answers the search's id."""
        before = self.program.script("return window.__briskletDriver.events.length;")
        if query is not None:
            self.program.script("const q = document.querySelector('.search-query'); q.value = arguments[0];"
                                "q.dispatchEvent(new Event('input'));", query)
        if scope is not None:
            self.program.script("const s = document.querySelector('.search-scope'); s.value = arguments[0];"
                                "s.dispatchEvent(new Event('change'));", scope)
        payload = wait_until(lambda: self.program.script(
            "const e = window.__briskletDriver.events.slice(arguments[0]).find("
            "(m) => m.module === 'search.files' && m.name === 'results'); return e && e.payload;", before), 10, 0.05)
        self.assertIsNotNone(payload, "no search ran")
        return payload["id"]

    def left_out_lines(self):
        return self.program.script(
            "return Array.from(document.querySelectorAll('.search-lines .search-left-out'), (p) => p.textContent);")

    def test_content_searches_leave_the_stopped_drive_out_and_end(self):
        # Read before the source folders are covered below.
        caps = {"search": 1 + product_constant("modules/search/worker.h", "kMaxWorkersLetGo"),
                "search-read": product_constant("modules/search/run.h", "kReadingThreads"),
                "search-content": product_constant("core/content/content_search.h", "kContentThreads")}
        for folder in reversed(hide_other_folders([os.path.dirname(self.program.program), self.program.root])):
            self.addCleanup(subprocess.run, ["umount", "-l", folder])
        notes = os.path.join(self.program.root, "notes")
        os.makedirs(notes)
        with open(os.path.join(notes, "plan.txt"), "w") as f:
            f.write("the quokka plan\n")
        pid = program_pid(self.program)
        self.assertIsNotNone(pid)
        left_out = [{"key": "search.not_answering", "params": {"path": "~/Dropbox"}}]

        # Everywhere, by contents: the stopped drive is left out and named, the rest is read.
        self.program.script("document.getElementById('tab-search').click();")
        self.assertTrue(wait_until(lambda: self.program.script(
            "return !!document.querySelector('.search-contents input');"), 10, 0.1))
        self.program.script("document.querySelector('.search-contents input').click();")
        everywhere = self.page_search(query="quokka")
        done = reading_done(self, everywhere, READING_LIMIT)
        self.assertEqual(done["left_out"], left_out)
        self.assertIn(os.path.join(notes, "plan.txt"), [hit["path"] for hit in done["added"]])
        self.assertEqual(wait_until(self.left_out_lines, 10, 0.1), [LEFT_OUT_TEXT])

        # Scoped to the drive: nothing is read, and the search says why.
        places = self.program.invoke("module_call", {"id": SEARCH, "method": "places"})
        drive = [d["id"] for d in places["disks"] if d["root"] == self.stuck]
        self.assertEqual(len(drive), 1)
        scoped = self.page_search(scope=drive[0])
        done = reading_done(self, scoped, READING_LIMIT)
        self.assertEqual((done["left_out"], done["read"]), (left_out, 0))
        self.assertEqual(wait_until(self.left_out_lines, 10, 0.1), [LEFT_OUT_TEXT])

        # Stopped while its drive is probed, a search ends at once, and the next one reads.
        started = self.program.invoke("module_call", {"id": SEARCH, "method": "search",
                                                      "args": {"query": "quokka", "contents": True}})
        _, seconds = self.timed("module_call", {"id": SEARCH, "method": "stop_reading"})
        self.assertLess(seconds, ANSWER_LIMIT)
        home = self.program.invoke("module_call", {"id": SEARCH, "method": "search",
                                                   "args": {"query": "quokka", "contents": True, "scope": "home"}})
        self.assertGreater(home["id"], started["id"])
        done = reading_done(self, home["id"], READING_LIMIT)
        self.assertNotIn("left_out", done, "the walk of home stays off the drive mounted in it")
        self.assertEqual([hit["name"] for hit in done["added"]], ["plan.txt"])

        # Only the drive's one probe waits on it; no search thread does.
        self.assertEqual(threads_on_fuse(pid), 1)
        self.assertLessEqual(threads_named(pid, "path-probe"), PROBE_THREAD_CAP)

        # Searches asked one after another, each taking the place of the last: the newest ends
        # and names the drive, and the search threads (one worker and those let go), the reading
        # threads and their walkers and readers stay within their caps all along.
        most = {name: threads_named(pid, name) for name in caps}

        def count():
            for name in caps:
                most[name] = max(most[name], threads_named(pid, name))

        for _ in range(20):
            newest = self.program.invoke("module_call", {"id": SEARCH, "method": "search",
                                                         "args": {"query": "quokka", "contents": True}})
            count()
        done = reading_done(self, newest["id"], READING_LIMIT)
        self.assertEqual(done["left_out"], left_out)
        count()
        for name, cap in caps.items():
            self.assertLessEqual(most[name], cap, name)
        self.assertGreater(most["search-content"], 0, "content readings run on their own threads")

    def test_a_scan_of_the_stopped_drive_is_refused_and_a_scan_around_it_ends(self):
        rows = {row["root"]: row for row in self.timed("module_call", {"id": "disk.usage", "method": "targets"})[0]}
        drive = rows[self.stuck]["id"]
        start = time.monotonic()
        with self.assertRaises(BridgeError) as refused:
            self.program.invoke("module_call", {"id": "disk.usage", "method": "start_scan", "args": {"target": drive}})
        self.assertLess(time.monotonic() - start, ANSWER_LIMIT)
        self.assertEqual(refused.exception.value["key"], "error.disk.not_answering")
        self.assertEqual(refused.exception.value["params"], {"path": "~/Dropbox"})
        summary = self.program.invoke("module_call", {"id": "disk.usage", "method": "summary"})
        self.assertEqual(summary["state"], "idle")

        # The page disables Scan for the stopped drive, and says why when asked anyway.
        chip = '.target-chip[data-target="%s"]' % drive
        self.assertTrue(wait_until(lambda: self.program.script("return !!document.querySelector(arguments[0]);", chip),
                                   30, 0.1))
        self.program.script("document.querySelector(arguments[0]).click();", chip)
        self.assertTrue(wait_until(lambda: self.program.script(
            "const b = document.querySelector('.disk-scan'); return !!b && b.disabled;"), 10, 0.1))
        self.program.script("document.querySelector('.target-chip[data-target=\"home\"]').click();")
        self.assertTrue(wait_until(lambda: self.program.script(
            "const b = document.querySelector('.disk-scan'); return !!b && !b.disabled;"), 10, 0.1))

        # Home holds the stopped mount: the walk does not enter it, and the scan ends naming it,
        # with no size, since its drive does not answer.
        self.program.invoke("module_call", {"id": "disk.usage", "method": "start_scan", "args": {"target": "home"}})
        self.program.wait_event("disk.usage", "finished", timeout=SCAN_LIMIT)
        summary = self.program.invoke("module_call", {"id": "disk.usage", "method": "summary"})
        self.assertEqual(summary["state"], "done")
        self.assertEqual(summary["target"], "home")
        self.assertEqual(summary["left_out"],
                         [{"key": "disk.left_out_mount", "params": {"path": "~/" + self.MOUNT_NAME}}])


class DriveReturnsTest(StoppedMountCase):
    """The drive's daemon stopped and the drive recorded as not answering, then nothing asked
    until its daemon goes on again: the first content search, scan and preview after it are
    served."""
    MOUNT_NAME = "Drive"
    TEXT = b"the quokka notes\n" * 100_000  # over 1 MiB: one of the scan's large files

    def make_mount(self, root, mount_point):
        return StoppedNtfsMount(root, mount_point, fill=("notes.txt", self.TEXT))

    def call(self, method, args=None):
        return self.program.invoke("module_call", {"id": "disk.usage", "method": method, "args": args or {}},
                                   timeout=60)

    def content_search(self, scope):
        started = self.program.invoke("module_call", {"id": SEARCH, "method": "search",
                                                      "args": {"query": "quokka", "contents": True, "scope": scope}})
        return reading_done(self, started["id"], READING_LIMIT)

    def stopped_then_back(self, refused):
        """Stops the daemon, has `refused` (which asks the drive) say it does not answer, asks
        nothing for longer than the look interval, and lets the daemon go on until no thread of the
        program waits on it any more."""
        pid = program_pid(self.program)
        self.assertIsNotNone(pid)
        self.mount.stop()
        refused()
        time.sleep(2 * LOOK_EVERY)
        self.mount.resume()
        self.assertTrue(wait_until(lambda: threads_on_fuse(pid) == 0, ANSWER_LIMIT, 0.1))
        # Nothing asked for a moment, as a person would: the program's probes that waited on the
        # drive have come back; the drive answers the shell.
        time.sleep(LOOK_EVERY)
        os.stat(self.stuck)

    def test_the_first_content_search_scan_and_preview_after_the_drive_returns_are_served(self):
        drive = [row["id"] for row in self.call("targets") if row["root"] == self.stuck][0]
        notes = os.path.join(self.stuck, "notes.txt")
        self.assertEqual(self.program.show_by_scan(drive, "notes.txt"), notes)
        self.assertIsNone(self.program.invoke("peek_open", {"path": notes, "caller": "main"}, timeout=120))
        places = self.program.invoke("module_call", {"id": SEARCH, "method": "places"})
        scope = [d["id"] for d in places["disks"] if d["root"] == self.stuck][0]
        left_out = [{"key": "search.not_answering", "params": {"path": "~/" + self.MOUNT_NAME}}]

        with self.subTest("content search"):
            self.stopped_then_back(lambda: self.assertEqual(self.content_search(scope)["left_out"], left_out))
            done = self.content_search(scope)
            self.assertNotIn("left_out", done)
            self.assertIn(notes, [hit["path"] for hit in done["added"]])

        def scan_refused():
            with self.assertRaises(BridgeError) as refused:
                self.call("start_scan", {"target": drive})
            self.assertEqual(refused.exception.value["key"], "error.disk.not_answering")

        with self.subTest("scan"):
            self.stopped_then_back(scan_refused)
            self.call("start_scan", {"target": drive})
            self.program.wait_event("disk.usage", "finished", timeout=SCAN_LIMIT)
            summary = self.call("summary")
            self.assertEqual((summary["state"], summary["target"], summary["left_out"]), ("done", drive, []))

        def preview_refused():
            with self.assertRaises(BridgeError) as refused:
                self.program.invoke("peek_document", timeout=60)
            self.assertEqual(refused.exception.value["key"], "error.disk.not_answering")

        with self.subTest("preview"):
            self.stopped_then_back(preview_refused)
            self.assertIsNone(self.program.invoke("peek_document", timeout=60), "read: no words of a text file")
            self.assertEqual(self.program.invoke("peek_current")["path"], notes)


LOCALES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "ui", "locales")
# Pictures of the stopped drive for a person to look at, when this names a folder.
SHOTS = os.environ.get("BRISKLET_SCREENSHOTS")


def catalog(language):
    with open(os.path.join(LOCALES, language + ".json"), encoding="utf-8") as f:
        return json.load(f)


class DriveBackTest(StoppedMountCase):
    """The Disk page with the stopped drive picked, on a desktop with a window manager and a
    compositor: it looks stopped in every language, and Scan comes back once the daemon goes on."""
    WINDOW_MANAGER = True

    def setUp(self):
        for tool in ("openbox", "xcompmgr"):
            if shutil.which(tool) is None:
                self.skipTest(tool + " is not installed")
        super().setUp()
        self.compositor = subprocess.Popen(["xcompmgr", "-n"], env=self.program.env, stderr=subprocess.DEVNULL)

    def tearDown(self):
        end_process(self.compositor)
        super().tearDown()

    def page(self, script, *args, timeout=10):
        value = wait_until(lambda: self.program.script(script, *args), timeout, 0.1)
        self.assertTrue(value, "not reached: " + script)
        return value

    def pick_language(self, language):
        """Picks the language on the settings page, as a person does, and comes back to Disk."""
        self.program.script("document.getElementById('tab-settings').click();"
                            "const s = document.getElementById('language-select'); s.value = arguments[0];"
                            "s.dispatchEvent(new Event('change'));", language)
        self.page("return document.documentElement.lang === arguments[0] || null;", language)
        self.program.script("document.getElementById('tab-disk').click();")

    def test_the_stopped_drive_looks_it_and_gets_scan_back_once_it_answers(self):
        rows = self.program.invoke("module_call", {"id": "disk.usage", "method": "targets"})
        drive = [row["id"] for row in rows if row["root"] == self.stuck][0]
        chip = '.target-chip[data-target="%s"]' % drive
        self.page("return !!document.querySelector(arguments[0]);", chip, timeout=30)
        self.assertEqual(self.program.script("return document.querySelector(arguments[0]).textContent;", chip),
                         "Dropbox")
        self.program.script("document.querySelector(arguments[0]).click();", chip)
        # Stopped: no arc (no healthy mark), no fast-mode offer, Scan disabled, the note.
        look = """
            const scan = document.querySelector('.disk-scan');
            const note = document.querySelector('.disk-silent');
            if (!scan || !scan.disabled || !note || !document.querySelector('.start-ring.silent')) return null;
            return {arc: !!document.querySelector('.start-ring-arc'), offer: !!document.querySelector('#disk-view .fast-chip'),
                    note: note.textContent};"""
        for language in ("en", "ja", "ko"):
            with self.subTest(language=language):
                self.pick_language(language)
                shown = self.page(look)
                self.assertEqual(shown, {"arc": False, "offer": False, "note": catalog(language)["disk.not_answering"]})
                if SHOTS:
                    os.makedirs(SHOTS, exist_ok=True)
                    time.sleep(0.5)  # the page settles before the picture
                    with open(os.path.join(SHOTS, "disk-stopped-drive-%s.png" % language), "wb") as f:
                        f.write(self.program.screenshot())

        # The daemon goes on: with the page left as it is, Scan is back within seconds, the
        # drive named by its cloud folder and listed once.
        os.kill(self.mount.daemon.pid, signal.SIGCONT)
        self.page("const b = document.querySelector('.disk-scan'); return !!b && !b.disabled;", timeout=ANSWER_LIMIT * 4)
        self.assertIsNone(self.program.script("return document.querySelector('.disk-silent');"))
        self.assertTrue(self.program.script("return !!document.querySelector('.start-ring-arc');"))
        self.assertEqual(self.program.script("return document.querySelector(arguments[0]).textContent;", chip),
                         "Dropbox")
        self.assertEqual(self.program.script(
            "return [...document.querySelectorAll('.target-chip')].filter((c) => c.title === arguments[0]).length;",
            self.stuck), 1)
        if SHOTS:
            time.sleep(0.5)
            with open(os.path.join(SHOTS, "disk-drive-back-ko.png"), "wb") as f:
                f.write(self.program.screenshot())


    def test_chosen_in_the_menu_it_keeps_the_scan_of_home_shown_and_says_it_does_not_answer(self):
        drive = [row["id"] for row in self.program.invoke("module_call", {"id": "disk.usage", "method": "targets"})
                 if row["root"] == self.stuck][0]
        self.program.invoke("module_call", {"id": "disk.usage", "method": "start_scan", "args": {"target": "home"}})
        self.program.wait_event("disk.usage", "finished", timeout=60)
        self.page("return !!document.querySelector('.disk-target-menu');", timeout=30)
        choose = """const m = document.querySelector('.disk-target-menu'); m.value = arguments[0];
                    m.dispatchEvent(new Event('change'));"""
        for language in ("en", "ja", "ko"):
            with self.subTest(language=language):
                self.pick_language(language)
                self.page("return document.querySelector('.disk-target-menu') && document.querySelector('.disk-crumbs');")
                self.program.script(choose, drive)
                said = catalog(language)["disk.target_not_answering"].replace("{name}", "Dropbox")
                shown = self.page("const e = document.querySelector('.disk-toolbar .disk-error');"
                                  "return e && e.textContent === arguments[0] && e.textContent;", said)
                self.assertEqual(shown, said)
                self.assertEqual(self.program.script("return document.querySelector('.disk-target-menu').value;"), "home")
                self.assertTrue(self.program.script("return !!document.querySelector('.disk-crumbs .crumb');"),
                                "the scan of home is still shown")
                self.assertEqual(self.program.invoke("module_call", {"id": "disk.usage", "method": "summary"})["target"],
                                 "home")
                if SHOTS:
                    os.makedirs(SHOTS, exist_ok=True)
                    time.sleep(0.5)  # the page settles before the picture
                    subprocess.run(["import", "-window", "root",
                                    os.path.join(SHOTS, "disk-stopped-drive-chosen-%s.png" % language)],
                                   env=self.program.env, check=True, timeout=60)


class StoppedScanCase(StoppedMountCase):
    """A scan of the drive under way when its daemon is stopped."""

    def call(self, method, args=None):
        return self.program.invoke("module_call", {"id": "disk.usage", "method": method, "args": args or {}})

    def start_and_stop(self, after_dirs=0):
        """Starts a scan of the drive and stops its daemon as soon as the scan has started (its probe
        of the drive must be answered), then lets the daemon run in short slices until `after_dirs`
        folders are read: the scan never runs while it is looked at. A scan that still ended before
        the daemon stayed stopped (the machine gave this process no turn in between) is started
        again, so that one is under way when the daemon stays stopped, however busy the machine."""
        drive = [row["id"] for row in self.call("targets") if row["root"] == self.stuck][0]

        def under_way():
            self.call("start_scan", {"target": drive})
            self.mount.stop()
            while True:
                summary = self.call("summary")
                if summary["state"] != "scanning":
                    self.mount.resume()
                    self.program.wait_event("disk.usage", "finished", timeout=60)  # not this test's
                    return False
                if (summary["progress"] or {}).get("dirs", 0) >= after_dirs:
                    return True
                self.mount.resume()
                time.sleep(0.005)
                self.mount.stop()

        self.assertTrue(wait_until(under_way, START_LIMIT, 0), "every scan ended before the daemon stopped")


class StoppedDuringScanTest(StoppedScanCase):
    """The drive's daemon is stopped while the program scans it."""

    def make_mount(self, root, mount_point):
        return StoppedNtfsMount(root, mount_point, folders=4000)

    def test_the_scan_ends_and_names_what_it_left_out(self):
        self.start_and_stop(after_dirs=20)
        self.program.wait_event("disk.usage", "finished", timeout=60)
        summary = self.call("summary")
        self.assertEqual(summary["state"], "done")
        self.assertTrue(summary["left_out"])
        for left in summary["left_out"]:
            self.assertEqual(left["key"], "error.disk.not_answering")
            self.assertTrue(left["params"]["path"].startswith("~/Dropbox/"), left)
        self.assertGreater(summary["denied_dirs"], 0)
        shown = wait_until(lambda: self.program.script(
            "const e = document.querySelector('.disk-left-out'); return e && e.textContent;"), 30, 0.1)
        self.assertRegex(shown or "", r"^~/Dropbox/\S+ was not read: the drive is not answering$")

    def test_cancelling_ends_the_scan_at_once(self):
        self.start_and_stop()
        start = time.monotonic()
        self.call("cancel_scan")
        self.assertEqual(self.call("summary")["state"], "idle")
        self.assertLess(time.monotonic() - start, ANSWER_LIMIT)
        # A newer scan is not held up by the stopped one's threads.
        self.call("start_scan", {"target": "home"})
        self.program.wait_event("disk.usage", "finished", timeout=30)
        self.assertEqual(self.call("summary")["target"], "home")


# Stop and cancel cycles of a walk.
CYCLES = 40


class CancelledWalkTest(StoppedScanCase):
    """The drive's daemon is stopped mid-walk with many of its folders opened ahead of their
    readers; the scan is cancelled."""
    TOPS = 400
    EACH = 10

    def make_mount(self, root, mount_point):
        # A few folders in each of many: the root's read opens many folders ahead, and a reader
        # held in a folder's read holds little of its own.
        return StoppedNtfsMount(root, mount_point, folders=self.TOPS * self.EACH, tops=self.TOPS)

    def test_a_cancelled_walk_gives_its_folders_back(self):
        pid = program_pid(self.program)
        self.assertIsNotNone(pid)
        self.start_and_stop(after_dirs=20)
        opened = descriptors_below(pid, self.stuck)
        # A reader held in the kernel keeps its folder, its parent and those it opened ahead.
        readers = len(os.sched_getaffinity(pid))
        kept = readers * (self.EACH + 2)
        self.assertGreater(opened, kept, "the walk has folders opened ahead to give back")

        self.call("cancel_scan")
        self.assertEqual(self.call("summary")["state"], "idle")
        self.assertTrue(wait_until(lambda: descriptors_below(pid, self.stuck) <= kept, READ_DEADLINE * MARGIN, 0.1),
                        "descriptors on the stopped drive: %d of %d opened" % (descriptors_below(pid, self.stuck),
                                                                                opened))
        print("descriptors on the stopped drive: %d opened, %d after the cancel"
              % (opened, descriptors_below(pid, self.stuck)), file=sys.stderr)

    def test_many_stop_and_cancel_cycles_give_every_folder_back(self):
        """Each walk's folders close apart from every other walk's: cycles of a walk stopped and
        cancelled, the drive going on between them, leave nothing open on the drive once it answers."""
        pid = program_pid(self.program)
        self.assertIsNotNone(pid)
        baseline = descriptors_below(pid, self.stuck)
        for cycle in range(CYCLES):
            self.start_and_stop(after_dirs=20)
            self.call("cancel_scan")
            self.assertEqual(self.call("summary")["state"], "idle", "cycle %d" % cycle)
            self.mount.resume()
        self.assertTrue(wait_until(lambda: descriptors_below(pid, self.stuck) <= baseline, READ_DEADLINE * MARGIN, 0.1),
                        "descriptors on the drive: %d, %d before the cycles" % (descriptors_below(pid, self.stuck),
                                                                                 baseline))
        self.call("start_scan", {"target": "home"})
        self.program.wait_event("disk.usage", "finished", timeout=SCAN_LIMIT)
        self.assertEqual(self.call("summary")["state"], "done")


class StoppedAfterScanTest(StoppedMountCase):
    """The drive is scanned while it answers; its daemon stops before Move to Trash."""

    def make_mount(self, root, mount_point):
        return StoppedNtfsMount(root, mount_point, folders=2)

    def call(self, method, args=None):
        return self.program.invoke("module_call", {"id": "disk.usage", "method": method, "args": args or {}},
                                   timeout=60)

    def test_move_to_trash_answers_in_seconds_and_every_other_call_still_answers(self):
        drive = [row["id"] for row in self.call("targets") if row["root"] == self.stuck][0]
        self.call("start_scan", {"target": drive})
        self.program.wait_event("disk.usage", "finished", timeout=30)
        self.assertEqual(self.call("summary")["state"], "done")
        folder = [row for row in self.call("children", {"node": 0}) if row["name"] == "d00"][0]
        self.mount.stop()

        # Move to Trash answers in seconds; while it waits on the stopped drive, the page's other
        # calls are answered before it: no lock they need is held while it waits. Their round
        # trips are measured.
        measured = self.program.script(ROUND_TRIPS_BESIDE, {"id": "disk.usage", "method": "trash",
                                                            "args": {"node": folder["id"]}},
                                       int(ACTION_LIMIT * 1000), asynchronous=True)
        print("round trips beside a disk action on the stopped drive: %s" % json.dumps(measured), file=sys.stderr)
        self.assertEqual(measured["error"], {"key": "error.disk.trash_not_answering", "params": {"path": "~/Dropbox/d00"}})
        self.assertLess(measured["seconds"], ACTION_LIMIT)
        self.assertGreater(measured["before"], 0, "no call was answered while the action waited")
        self.assertLess(max(measured["trips"]), ACTION_DEADLINE, "a call waited as long as the action's deadline")

        # Asked again, and then every other call: each answers, the node still in the tree.
        with self.assertRaises(BridgeError):
            self.call("trash", {"node": folder["id"]})
        for command, args in [("module_call", {"id": "disk.usage", "method": "targets"}),
                              ("module_call", {"id": "disk.usage", "method": "children", "args": {"node": 0}}),
                              ("module_call", {"id": "disk.usage", "method": "node",
                                               "args": {"node": folder["id"]}}),
                              ("module_call", {"id": SEARCH, "method": "places"}),
                              ("list_modules", None),
                              ("app_info", None)]:
            _, seconds = self.timed(command, args)
            self.assertLess(seconds, ACTION_LIMIT, command + " " + json.dumps(args))
        self.assertEqual(self.call("node", {"node": folder["id"]})["name"], "d00")


# Starts the module call arguments[0] and, until it settles, asks app_info again and again:
# how many were answered before it, their round trips and its own in seconds, and its error.
ROUND_TRIPS_BESIDE = """
const [call, limit, done] = arguments;
const invoke = window.__brisklet.invoke;
const trips = [];
let before = 0, settled = false, error = null, seconds = null;
const started = performance.now();
invoke('module_call', call).catch((e) => { error = e === undefined ? null : e; })
  .finally(() => { settled = true; seconds = (performance.now() - started) / 1000; });
(async () => {
  while (!settled && performance.now() - started < limit) {
    const t = performance.now();
    await invoke('app_info', {});
    trips.push((performance.now() - t) / 1000);
    if (!settled) before += 1;
  }
  while (!settled && performance.now() - started < limit) await new Promise((r) => setTimeout(r, 10));
  done({before, trips, error, seconds});
})();
"""


def mount_fresh_image(image, mount_point, mib):
    """A fresh NTFS image of `mib` MiB at `image`, mounted by ntfs-3g at `mount_point`: its daemon,
    running."""
    with open(image, "wb") as f:
        f.truncate(mib << 20)
    subprocess.run(["mkntfs", "-q", "-F", "-f", image], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.makedirs(mount_point, exist_ok=True)
    daemon = subprocess.Popen(["ntfs-3g", "-o", "no_detach", image, mount_point], start_new_session=True,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_until(lambda: subprocess.run(["mountpoint", "-q", mount_point]).returncode == 0, step=0.05):
        end_daemon(daemon, mount_point)
        raise RuntimeError("ntfs-3g did not mount " + image)
    return daemon


class NestedNtfsMounts:
    """A drive at `mount_point` whose image lies on another ntfs-3g drive (`outer`, in `folder`),
    the outer one stopped until resume() or close(): a look at the inner drive waits on the outer."""

    def __init__(self, folder, mount_point):
        self.mount_point = mount_point
        self.inner = None
        self.outer = StoppedNtfsMount(folder, os.path.join(folder, ".outer"), fill=("keep.txt", b"kept\n"),
                                      image_mib=32)
        self.daemon = self.outer.daemon
        try:
            self.inner = mount_fresh_image(os.path.join(self.outer.mount_point, "inner.img"), mount_point, 8)
            self.outer.stop()
        except BaseException:
            self.close()
            raise

    def resume(self):
        self.outer.resume()

    def close(self):
        self.outer.resume()
        if self.inner is not None:
            end_daemon(self.inner, self.mount_point)
            self.inner = None
        self.outer.close()


class NestedStoppedDriveTest(StoppedMountCase):
    """Root's own program beside a drive whose image lies on a stopped drive: its look does not
    answer, yet its row stays on the Disk page, marked not answering; once the drive below
    answers again the row answers too, without a restart."""
    MOUNT_NAME = "Inner"
    WINDOW_MANAGER = True
    page = DriveBackTest.page
    pick_language = DriveBackTest.pick_language

    def make_mount(self, root, mount_point):
        return NestedNtfsMounts(root, mount_point)

    def rows(self):
        listed = self.program.invoke("module_call", {"id": "disk.usage", "method": "targets"}, timeout=60)
        return {row["root"]: row for row in listed}

    def test_a_drive_whose_look_does_not_answer_keeps_its_row_marked(self):
        rows = self.answers_while_stopped("module_call", {"id": "disk.usage", "method": "targets"})
        rows = {row["root"]: row for row in rows}
        self.assertIn(self.stuck, rows, "the drive on the stopped drive is left out")
        self.assertFalse(rows[self.stuck]["answering"])
        self.assertFalse(rows[self.stuck]["fast"])
        self.assertIsNone(rows[self.stuck]["volume"])
        self.assertNotIn(rows[self.stuck]["id"], rows[self.stuck]["label"] or "")

        # On the Disk page: its chip, and picked, the note that it does not answer.
        chip = '.target-chip[data-target="%s"]' % rows[self.stuck]["id"]
        self.page("return !!document.querySelector(arguments[0]);", chip, timeout=30)
        self.program.script("document.querySelector(arguments[0]).click();", chip)
        for language in ("en", "ja", "ko"):
            with self.subTest(language=language):
                self.pick_language(language)
                note = self.page("const p = document.querySelector('.disk-silent'); return p && p.textContent;")
                self.assertEqual(note, catalog(language)["disk.not_answering"])
                if SHOTS:
                    os.makedirs(SHOTS, exist_ok=True)
                    time.sleep(0.5)  # the page settles before the picture
                    with open(os.path.join(SHOTS, "disk-nested-drive-%s.png" % language), "wb") as f:
                        f.write(self.program.screenshot())

        self.mount.resume()
        back = wait_until(lambda: self.rows().get(self.stuck, {}).get("answering"), 60, LOOK_EVERY / 4)
        self.assertTrue(back, "the drive's row did not answer again once the drive below did")


class FullSnapshotFolderTest(unittest.TestCase):
    """The snapshot folder is a full tmpfs: the scan is done and says its snapshot was not saved."""

    def setUp(self):
        self.program = Program(PROGRAM)
        self.folder = os.path.join(self.program.data, "snapshots")
        self.mounted = False
        try:
            with open(os.path.join(self.program.data, "config.toml"), "w") as config:
                config.write('schema_version = 1\nmode = "companion"\nnotice_version = 10\n')
            os.makedirs(self.folder)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", self.folder], check=True)
            self.mounted = True
            filler = os.open(os.path.join(self.folder, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
            try:
                while os.write(filler, b"x" * 4096) > 0:
                    pass
            except OSError:
                pass  # full
            finally:
                os.close(filler)
            self.program.start()
        except BaseException:
            self.tearDown()
            raise

    def tearDown(self):
        self.program.close()
        if self.mounted:
            subprocess.run(["umount", "-l", self.folder], stderr=subprocess.DEVNULL)

    def test_a_snapshot_that_cannot_be_saved_is_shown(self):
        self.program.invoke("module_call", {"id": "disk.usage", "method": "start_scan", "args": {"target": "home"}})
        finished = self.program.wait_event("disk.usage", "finished", timeout=60)
        error = finished["snapshot_error"]
        self.assertEqual(error["key"], "error.snapshot.not_saved")
        self.assertEqual(error["params"]["path"], self.folder)
        self.assertIn("(os error 28)", error["params"]["detail"])
        summary = self.program.invoke("module_call", {"id": "disk.usage", "method": "summary"})
        self.assertEqual(summary["state"], "done")
        self.assertEqual(summary["snapshot_error"], error)
        shown = wait_until(lambda: self.program.script(
            "const e = document.querySelector('.disk-snapshot-error'); return e && e.textContent;"), 30, 0.1)
        self.assertTrue(shown and self.folder in shown and shown.endswith("The drive is full. (No space left on device)"),
                        shown)


def main(test_file):
    """Runs the tests of `test_file` (the running script) on the program named first on the
    command line, re-run in a mount namespace and a PID namespace of its own: however the run ends,
    no daemon it stopped is left behind."""
    global PROGRAM
    PROGRAM = run_inside("BRISKLET_STUCK_MOUNT_NAMESPACE", test_file, missing_prerequisite, SKIPPED)
    drop_inherited_fuse_mounts()
    unittest.main(module="__main__")


def drop_inherited_fuse_mounts():
    """The namespace starts as a copy of the machine's mounts: a FUSE drive another test mounted
    there at that moment is let go of here, so that the drives these tests see are their own."""
    with open("/proc/self/mountinfo") as f:
        points = [line.split(" - ")[0].split()[4] for line in f if line.split(" - ")[1].split()[0] in ("fuse", "fuseblk")]
    for point in reversed(points):
        subprocess.run(["umount", "-l", point.encode().decode("unicode_escape")], stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main(__file__)
