#!/usr/bin/python3
"""Fast mode for a person who is not root: the real program run as a stand-in user, its helper
started as root through a stand-in pkexec, over NTFS drives that ntfs-3g mounts below the home.

- Two of the user's drives, A and B, B's daemon stopped: name searches on the Search page, scoped
  to A and everywhere, keep answering with A's hit, request after request, well past the caller's
  threads and the drive record's deadlines, and a scan of A from the Disk page finishes.
- A kernel that names no FUSE connection (arranged by a copy of each daemon's fdinfo without its
  fuse_connection line, bound over it): the user's own mount is read, but not a mount made with a
  relative mount point argument, nor through a daemon whose argv[0] names another mount point.

Runs in a mount and a PID namespace of its own (as stuck_mount_test.py does), with stand-in users
(a stand-in user in copies of the account files bound over them) and the stand-in pkexec bound over pkexec's path
there alone. Needs root, /dev/fuse, ntfs-3g and mkntfs; exits with 77 (skipped) without them.

Run as: fast_mode_user_test.py <path of the program> <path of the stand-in pkexec> [unittest arguments]"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from program_driver import Program, descendants, wait_until  # noqa: E402

sys.path.insert(0, HERE)
import stuck_mount_test  # noqa: E402
from stuck_mount_test import PROBE_DEADLINE, end_daemon, product_constant, program_pid, stopped, write_through_ntfs  # noqa: E402

STAND_IN_PKEXEC = None
PKEXEC = "/usr/bin/pkexec"
# The stand-in user, with an id no account of a test machine has.
USERS = {"t7user": 47107}
T7 = (USERS["t7user"], USERS["t7user"])

SEARCH = "search.files"
SWITCH = '#module-list [data-module="search.files"] input[data-fast="setting"]'
PAST_ONBOARDING = 'schema_version = 1\nmode = "companion"\nnotice_version = 10\n'

# The helper's own limits: how long a look-up on a drive is waited for before the drive is recorded
# as not answering for the caller, and how many threads each caller has in a share; the search
# module's wait for its hits' sizes and dates.
LOOK_DEADLINE = product_constant("platform/caller_access.h", "kCallerLookDeadline") / 1000
CALLER_THREADS = product_constant("platform/caller_access.h", "kCallerThreads")
HIT_STAT_DEADLINE = product_constant("modules/search/run.h", "kHitStatDeadline") / 1000
# A search that waits on the stopped drive never answers, and one the caller's cap refuses answers
# with no hit: a limit a few times the deadlines tells those apart from an answer on a loaded machine.
ANSWER_LIMIT = (LOOK_DEADLINE + HIT_STAT_DEADLINE + PROBE_DEADLINE) * 3
# Searches go on while B is stopped for at least this many requests and this long: past the
# caller's threads three times over (jobs stuck on B once filled them and every later request was
# refused), and past six of the helper's look deadlines, over which B is looked at again and again.
SUSTAINED_REQUESTS = 3 * CALLER_THREADS
SUSTAINED_SECONDS = 6 * LOOK_DEADLINE
SCAN_LIMIT = 120


def stand_in_users(folder):
    """Copies of the account files with the stand-in user added, bound over the system's."""
    homes = {}
    for name, uid in USERS.items():
        homes[name] = os.path.join(folder, name)
    for account, line in (("passwd", "{name}:x:{uid}:{uid}::{home}:/bin/sh\n"), ("group", "{name}:x:{uid}:\n")):
        copy = os.path.join(folder, account)
        shutil.copyfile("/etc/" + account, copy)
        with open(copy, "a") as f:
            for name, uid in USERS.items():
                f.write(line.format(name=name, uid=uid, home=homes[name]))
        os.chmod(copy, 0o644)
        subprocess.run(["mount", "--bind", copy, "/etc/" + account], check=True)


def stand_in_pkexec(folder):
    """The stand-in pkexec, setuid root, reachable only by pkexec's path in this namespace (its own
    folder is root's alone), and running only the helper form of the program it was built for."""
    private = os.path.join(folder, "pkexec")
    os.mkdir(private, 0o700)
    copy = os.path.join(private, "pkexec")
    shutil.copyfile(STAND_IN_PKEXEC, copy)
    os.chown(copy, 0, 0)
    os.chmod(copy, 0o4755)
    subprocess.run(["mount", "--bind", copy, PKEXEC], check=True)


def open_the_way(path):
    """Makes every folder above `path` one that anyone may enter, in this mount namespace alone, so
    that the stand-in user reaches the program at its own path (the one the stand-in pkexec runs)
    from a checkout under a folder only its owner may enter (`mktemp -d` makes one; so is a private
    home). Such a folder is covered by an open tmpfs holding its entries, bound back in place; the
    folder itself stays as it was. The folders holding the originals, root's alone, are returned."""
    saved = []
    current = "/"
    for part in os.path.dirname(os.path.realpath(path)).split("/")[1:]:
        current = os.path.join(current, part)
        if os.stat(current).st_mode & 0o001:
            continue
        original = tempfile.mkdtemp(prefix="brisklet-covered-")
        subprocess.run(["mount", "--rbind", current, original], check=True)
        saved.append(original)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755,size=1m", "tmpfs", current], check=True)
        for name in os.listdir(original):
            source, target = os.path.join(original, name), os.path.join(current, name)
            if os.path.islink(source):
                os.symlink(os.readlink(source), target)
                continue
            if os.path.isdir(source):
                os.mkdir(target)
            else:
                open(target, "w").close()
            subprocess.run(["mount", "--rbind", source, target], check=True)
    return saved


ACCOUNTS = []
COVERED = []


def setUpModule():
    if not os.path.isfile(PKEXEC):
        raise unittest.SkipTest(PKEXEC + " is not there to stand in for")
    if os.statvfs(tempfile.gettempdir()).f_flag & os.ST_NOSUID:
        raise unittest.SkipTest("the temporary folder's file system is mounted nosuid")
    folder = tempfile.mkdtemp(prefix="brisklet-accounts-")
    ACCOUNTS.append(folder)
    os.chmod(folder, 0o755)
    stand_in_users(folder)
    stand_in_pkexec(folder)
    COVERED.extend(open_the_way(stuck_mount_test.PROGRAM))


def tearDownModule():
    for path in ("/usr/bin/pkexec", "/etc/group", "/etc/passwd"):
        subprocess.run(["umount", path], stderr=subprocess.DEVNULL)
    for folder in ACCOUNTS:
        shutil.rmtree(folder, ignore_errors=True)
    # The covers go with the namespace; their originals' folders, once empty, are taken away here
    # (never removed with what they hold: that is the checkout).
    for original in reversed(COVERED):
        subprocess.run(["umount", "-l", original], stderr=subprocess.DEVNULL)
        try:
            os.rmdir(original)
        except OSError:
            pass


def mounted(mount_point):
    return subprocess.run(["mountpoint", "-q", mount_point]).returncode == 0


class Drive:
    """An NTFS image holding `files` (names and bytes), mounted at `mount_point` by ntfs-3g run
    with `argv` ({image} and {mount_point} filled in) from `cwd`, as `user` (a (uid, gid) pair;
    root when None), its daemon kept in the foreground. `argv0` names the daemon as its starter
    chose. A user's image is theirs (0600); root's lies in a folder only root may enter."""

    def __init__(self, folder, mount_point, files, user=None, argv=None, cwd=None, argv0=None):
        self.mount_point = mount_point
        self.daemon = None
        os.makedirs(folder, exist_ok=True)
        image = os.path.join(folder, os.path.basename(mount_point) + ".img")
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        subprocess.run(["mkntfs", "-q", "-F", "-f", image], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        write_through_ntfs(image, os.path.join(folder, ".filling"), files)
        os.makedirs(mount_point, exist_ok=True)
        as_user = {}
        if user:
            os.chown(image, *user)
            os.chmod(image, 0o600)
            os.chown(mount_point, *user)
            as_user = {"user": user[0], "group": user[1], "extra_groups": []}
        args = [a.format(image=image, mount_point=mount_point)
                for a in (argv or ["ntfs-3g", "-o", "no_detach", "{image}", "{mount_point}"])]
        if argv0:
            args[0] = argv0
        # Should this process die, the PID namespace ends with it and the daemon too.
        self.daemon = subprocess.Popen(args, executable=shutil.which("ntfs-3g"), cwd=cwd, start_new_session=True,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **as_user)
        if not wait_until(lambda: mounted(mount_point) or self.daemon.poll() is not None, step=0.05) \
                or not mounted(mount_point):
            self.close()
            raise RuntimeError("ntfs-3g did not mount %s at %s" % (image, mount_point))

    def stop(self):
        os.kill(self.daemon.pid, signal.SIGSTOP)

    def close(self):
        if self.daemon is not None:
            end_daemon(self.daemon, self.mount_point)
        self.daemon = None


def hide_fuse_connections(folder):
    """Makes every /dev/fuse in this PID namespace look as a kernel that names no connection
    shows it: each holder's fdinfo folder is covered by a copy without fuse_connection lines."""
    hidden = 0
    for pid in [p for p in os.listdir("/proc") if p.isdigit()]:
        base = "/proc/%s" % pid
        try:
            fds = os.listdir(base + "/fd")
            if not any(os.readlink("%s/fd/%s" % (base, fd)) == "/dev/fuse" for fd in fds):
                continue
            copy = os.path.join(folder, "fdinfo-" + pid)
            os.mkdir(copy)
            for fd in os.listdir(base + "/fdinfo"):
                with open("%s/fdinfo/%s" % (base, fd)) as f:
                    lines = [line for line in f if not line.startswith("fuse_connection:")]
                with open(os.path.join(copy, fd), "w") as f:
                    f.writelines(lines)
        except OSError:
            continue  # ended meanwhile
        subprocess.run(["mount", "--bind", copy, base + "/fdinfo"], check=True)
        hidden += 1
    return hidden


class UserCase(unittest.TestCase):
    """The program as t7user, its home the driver's root folder, past its first start."""

    def setUp(self):
        self.drives = []
        self.program = Program(stuck_mount_test.PROGRAM, user=T7)
        try:
            os.chown(self.program.root, *T7)
            os.chmod(self.program.root, 0o755)  # root's daemons' mount points lie in it too
            with open(os.path.join(self.program.data, "config.toml"), "w") as config:
                config.write(PAST_ONBOARDING)
            self.make_drives()
            self.program.start()
        except BaseException:
            self.tearDown()
            raise

    def tearDown(self):
        for drive in reversed(self.drives):
            drive.close()
        self.drives = []
        self.program.close()

    def home(self, *names):
        return os.path.join(self.program.root, *names)

    def add(self, *args, **kwargs):
        drive = Drive(*args, **kwargs)
        self.drives.append(drive)
        return drive

    def page(self, script, *args, timeout=30):
        value = wait_until(lambda: self.program.script(script, *args), timeout, 0.1)
        self.assertTrue(value, "not reached: " + script)
        return value

    def turn_on(self):
        """The settings switch, as the person clicks it: the helper comes through the stand-in
        pkexec, as root, for this user."""
        self.page("const s = document.querySelector(arguments[0]); return s && !s.checked && !s.disabled;", SWITCH)
        self.program.script("document.querySelector(arguments[0]).click();", SWITCH)
        self.assertEqual(self.program.wait_event(SEARCH, "fast", 120), {"enabled": True})
        # Looked for until found: its launching thread ends once it runs, and while the kernel
        # hands it to another thread of the program it is listed as no thread's child.
        helper = wait_until(self.helper_pid, 60, 0.1)
        self.assertIsNotNone(helper, "a helper runs as root for the program")
        return helper

    def helper_pid(self):
        """The helper: the program's child running the program as root."""
        pid = program_pid(self.program)
        program = os.path.realpath(self.program.program)
        for child in descendants(pid) if pid else []:
            try:
                if os.path.realpath("/proc/%d/exe" % child) != program:
                    continue
                with open("/proc/%d/status" % child) as f:
                    uids = [line.split()[1:] for line in f if line.startswith("Uid:")][0]
            except (OSError, IndexError):
                continue
            if uids[0] == "0":
                return child
        return None

    def module(self, module, method, args=None, timeout=60):
        return self.program.invoke("module_call", {"id": module, "method": method, "args": args or {}},
                                   timeout=timeout)

    def search(self, query, scope="all", limit=ANSWER_LIMIT):
        """A name search through the module; its "results" once they come within `limit`."""
        started = self.module(SEARCH, "search", {"query": query, "scope": scope})
        end = time.monotonic() + limit
        while True:
            left = end - time.monotonic()
            self.assertGreater(left, 0, "search %r in %s sent no results within %d s" % (query, scope, limit))
            try:
                payload = self.program.wait_event(SEARCH, "results", left)
            except TimeoutError:
                self.fail("search %r in %s sent no results within %d s" % (query, scope, limit))
            if payload["id"] == started["id"]:
                return payload

    def scope_of(self, root):
        places = self.module(SEARCH, "places")
        found = [d["id"] for d in places["disks"] if d["root"] == root]
        self.assertEqual(len(found), 1, places)
        return found[0]

    def target_of(self, root):
        found = [row for row in self.module("disk.usage", "targets") if row["root"] == root]
        self.assertEqual(len(found), 1, root)
        return found[0]

    def images_folder(self):
        """t7user's folder of drive images."""
        images = self.home(".images")
        os.makedirs(images)
        os.chown(images, *T7)
        return images


class StoppedDriveTest(UserCase):
    ON_A = "quokka-on-a.txt"
    ON_B = "quokka-on-b.txt"

    def make_drives(self):
        hidden = self.images_folder()
        self.a = self.add(hidden, self.home("Drive A"), [(self.ON_A, b"on a\n")], user=T7)
        self.b = self.add(hidden, self.home("Drive B"), [(self.ON_B, b"on b\n")], user=T7)

    def page_search(self, query, scope, after_id):
        """Types `query` into the Search page with `scope` picked in its menu: the "results" of
        that search (the first with an id past `after_id`), and the seconds from the typing to them."""
        before = self.program.script("return window.__briskletDriver.events.length;")
        began = time.monotonic()
        # One search each time: a new scope picked runs it at once, else the typing does.
        self.program.script(
            "const q = document.querySelector('.search-query'); q.value = arguments[0];"
            "const s = document.querySelector('.search-scope');"
            "if (s.value !== arguments[1]) { s.value = arguments[1]; s.dispatchEvent(new Event('change')); }"
            "else q.dispatchEvent(new Event('input'));", query, scope)

        def answered():
            return self.program.script(
                "const e = window.__briskletDriver.events.slice(arguments[0]).find("
                "(m) => m.module === 'search.files' && m.name === 'results' && m.payload.id > arguments[1]);"
                "return e && e.payload;", before, after_id)
        payload = wait_until(answered, ANSWER_LIMIT, 0.02)
        self.assertIsNotNone(payload, "the page's search for %r in %s answered within %d s" % (query, scope, ANSWER_LIMIT))
        return payload, time.monotonic() - began

    def shots(self, query, scope):
        """With BRISKLET_SCREENSHOTS naming a folder, pictures of the page's search everywhere while
        B is stopped, in en, ja and ko: for a person to look at, not part of the verdict."""
        folder = os.environ.get("BRISKLET_SCREENSHOTS")
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        last = -1
        for language in ("en", "ja", "ko"):
            self.program.script("document.getElementById('tab-settings').click();"
                                "const s = document.getElementById('language-select'); s.value = arguments[0];"
                                "s.dispatchEvent(new Event('change'));", language)
            self.page("return document.documentElement.lang === arguments[0] || null;", language)
            self.program.script("document.getElementById('tab-search').click();")
            last = self.page_search(query + " a", scope, last)[0]["id"]
            last = self.page_search(query, "all", last)[0]["id"]
            time.sleep(0.5)  # the page draws what it was sent
            try:
                with open(os.path.join(folder, "fast-user-stopped-drive-%s.png" % language), "wb") as f:
                    f.write(self.program.screenshot())
            except (TimeoutError, OSError):
                pass

    def test_searches_and_a_scan_of_a_answer_while_b_is_stopped(self):
        on_a = os.path.join(self.a.mount_point, self.ON_A)
        on_b = os.path.join(self.b.mount_point, self.ON_B)
        helper = self.turn_on()
        self.assertTrue(wait_until(lambda: {on_a, on_b} <= {
            hit["path"] for hit in self.search("quokka", limit=120).get("hits", [])}, 120, 0.5), "both drives are indexed")
        scope_a = self.scope_of(self.a.mount_point)
        self.program.script("document.getElementById('tab-search').click();")
        self.page("return !!document.querySelector('.search-query') && "
                  "[...document.querySelectorAll('.search-scope option')].some((o) => o.value === arguments[0]);",
                  scope_a)

        # B as the page names it: below the home, from "~".
        b_shown = "~/" + os.path.relpath(self.b.mount_point, self.home())
        self.b.stop()
        began = time.monotonic()
        times = []
        requests = 0
        last_id = -1
        desktop_late = 0
        while requests < SUSTAINED_REQUESTS or time.monotonic() - began < SUSTAINED_SECONDS:
            # Scoped to A and everywhere in turn, the query changing too, as a person's would.
            scope = (scope_a, "all")[requests % 2]
            query = ("quokka", "quokka-on")[requests // 2 % 2]
            payload, seconds = self.page_search(query, scope, last_id)
            last_id = payload["id"]
            times.append((round(seconds, 2), requests, scope))
            said = "request %d in %s: %s" % (requests, scope, payload)
            # Everywhere, the places fast mode does not cover are the desktop index's, which a
            # loaded machine may keep past its own deadline: said so beside A's hit, not instead.
            if payload.get("error") == {"key": "error.search.index_not_answering"} and scope == "all":
                desktop_late += 1
            else:
                self.assertNotIn("error", payload, said)
            self.assertIn(on_a, [hit["path"] for hit in payload.get("hits", [])], said)
            self.assertFalse([hit for hit in payload["hits"] if hit["path"] == on_a and hit.get("not_answering")], said)
            # Everywhere, the answer says that B was left out (its files, which cannot be checked, are not shown);
            # scoped to A, nothing was left out.
            silent = [note for note in payload.get("notes", []) if note.get("key") == "search.drive_left_out"]
            if scope == "all":
                self.assertEqual([note.get("params", {}).get("drive") for note in silent], [b_shown], said)
            else:
                self.assertEqual(silent, [], said)
            requests += 1
        self.assertTrue(stopped(self.b.daemon.pid), "all of it while B was stopped")
        self.page("return [...document.querySelectorAll('.search-row .search-name')]"
                  ".some((n) => n.textContent === arguments[0]);", self.ON_A)
        # The page names B among what the search left out.
        last_id = self.page_search("quokka", "all", last_id)[0]["id"]
        self.page("return [...document.querySelectorAll('.search-left-out')]"
                  ".some((n) => n.textContent.includes(arguments[0]));", os.path.basename(self.b.mount_point))
        self.shots("quokka", scope_a)
        times.sort()
        print("%d searches over %.0f s while B was stopped: median %.2f s, slowest (s, request, scope) %s; "
              "the desktop index late %d times" % (requests, time.monotonic() - began, times[len(times) // 2][0],
                                                  times[-3:], desktop_late), file=sys.stderr)

        # A scan of A from the Disk page, by its chip and its button, ends with A's tree read by
        # the helper (the file table's own files are there).
        target = self.target_of(self.a.mount_point)
        self.assertTrue(target["fast"])
        self.program.script("document.getElementById('tab-disk').click();")
        self.program.script("const c = document.querySelector(arguments[0]); c && c.click();",
                            '.target-chip[data-target="%s"]' % target["id"])
        self.page("const c = document.querySelector(arguments[0]);"
                  "return c && c.getAttribute('aria-checked') === 'true';", '.target-chip[data-target="%s"]' % target["id"])
        self.page("const b = document.querySelector('.disk-scan, .disk-rescan'); if (b) b.click(); return !!b;")
        self.program.wait_event("disk.usage", "finished", timeout=SCAN_LIMIT)
        summary = self.module("disk.usage", "summary")
        self.assertEqual((summary["state"], summary["root"]), ("done", self.a.mount_point))
        self.assertGreater(summary.get("ntfs_metadata", 0), 0, "the helper read A's file table")
        self.assertTrue(stopped(self.b.daemon.pid))
        self.assertEqual(wait_until(self.helper_pid, 60, 0.1), helper, "the same helper answered throughout")


# Large enough for a scan to name each file rather than sum it with the small ones.
BIG = b"x" * (2 << 20)


class StoppedBeforeBuildTest(StoppedDriveTest):
    """B stopped before fast mode is turned on, so before its index is built: every search
    everywhere names B beside A's hit, in the answer and on the page."""
    test_searches_and_a_scan_of_a_answer_while_b_is_stopped = None

    def test_a_drive_stopped_before_its_build_is_named(self):
        on_a = os.path.join(self.a.mount_point, self.ON_A)
        on_b = os.path.join(self.b.mount_point, self.ON_B)
        b_shown = "~/" + os.path.relpath(self.b.mount_point, self.home())
        self.b.stop()
        self.turn_on()
        for request in range(3):
            payload = self.search("quokka")
            said = "request %d: %s" % (request, payload)
            self.assertIn(on_a, [hit["path"] for hit in payload.get("hits", [])], said)
            self.assertNotIn(on_b, [hit["path"] for hit in payload.get("hits", [])], said)
            self.assertEqual([note.get("params", {}).get("drive") for note in payload.get("notes", [])
                              if note.get("key") == "search.drive_left_out"], [b_shown], said)
        self.program.script("document.getElementById('tab-search').click();")
        self.page("return !!document.querySelector('.search-query');")
        self.page_search("quokka", "all", -1)
        self.page("return [...document.querySelectorAll('.search-left-out')]"
                  ".some((n) => n.textContent.includes(arguments[0]));", os.path.basename(self.b.mount_point))
        self.shots("quokka", self.scope_of(self.a.mount_point))
        self.assertTrue(stopped(self.b.daemon.pid))


class HiddenConnectionTest(UserCase):
    """Where the kernel names no FUSE connection, a daemon is known by its arguments, and only for
    sure. t7user's own ~/own, ~/decoy and ~/decoy2 are read, though root's daemon of a disk mounted
    elsewhere has ~/own as a relative argument and ~/decoy2's daemon has it as argv[0]; ~/relative,
    which root mounted with a relative argument, is not, nor from ~/decoy's image, whose daemon
    has it as argv[0]. (As
    t7user may not open root's images, ~/relative is no scan target of its own.)"""
    OWN = "own-notes-77.txt"
    ROOT_SECRET = "rootdisk-topsecret.txt"
    DECOY = "decoy-only-names.txt"
    DECOY2 = "decoy-two-names.txt"

    def make_drives(self):
        images = self.images_folder()
        vault = tempfile.mkdtemp(prefix="brisklet-vault-")  # root's alone, 0700
        self.addCleanup(shutil.rmtree, vault, True)  # after tearDown has taken the drives away
        self.own = self.add(images, self.home("own"), [(self.OWN, BIG)], user=T7)
        relative = os.path.relpath(self.home("own"), "/")
        # Root's disk, mounted from its own folder with the user's mount place as a relative
        # argument: its daemon's argument names ~/own as read from "/".
        self.add(vault, os.path.join(vault, relative), [(self.ROOT_SECRET, BIG)],
                 argv=["ntfs-3g", "-o", "no_detach", "{image}", relative], cwd=vault)
        # Root's disk at ~/relative, mounted from "/" with a relative argument.
        self.add(os.path.join(vault, "second"), self.home("relative"), [("rootdisk-second.txt", BIG)],
                 argv=["ntfs-3g", "-o", "no_detach", "{image}", os.path.relpath(self.home("relative"), "/")],
                 cwd="/")
        # The user's own ntfs-3g started with argv[0] naming ~/relative, mounting ~/decoy, and
        # again with argv[0] naming ~/own, mounting ~/decoy2.
        self.decoy = self.add(images, self.home("decoy"), [(self.DECOY, BIG)], user=T7,
                              argv0=self.home("relative"))
        self.decoy2 = self.add(images, self.home("decoy2"), [(self.DECOY2, BIG)], user=T7, argv0=self.home("own"))
        folder = tempfile.mkdtemp(prefix="brisklet-fdinfo-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.assertEqual(hide_fuse_connections(folder), 5)

    def scanned(self, root):
        self.module("disk.usage", "start_scan", {"target": self.target_of(root)["id"]})
        self.program.wait_event("disk.usage", "finished", timeout=SCAN_LIMIT)
        summary = self.module("disk.usage", "summary")
        self.assertEqual((summary["state"], summary["root"]), ("done", root))
        names = {os.path.basename(row["path"]) for row in self.module("disk.usage", "large_files")}
        names |= {row["name"] for row in self.module("disk.usage", "children", {"node": 0})}
        return summary, names

    def test_only_mounts_whose_daemon_is_known_for_sure_are_read(self):
        self.turn_on()
        # The user's own mounts: read by the helper, with their own names alone.
        for drive, name in ((self.own, self.OWN), (self.decoy, self.DECOY), (self.decoy2, self.DECOY2)):
            with self.subTest(drive=drive.mount_point):
                summary, names = self.scanned(drive.mount_point)
                self.assertGreater(summary.get("ntfs_metadata", 0), 0, "read from the file table")
                self.assertIn(name, names)
                self.assertFalse({self.ROOT_SECRET, "rootdisk-second.txt"} & names, names)
        # Name searches find each name where it is: the decoy's names never under ~/relative, as
        # they would be were that mount read from the decoy's image; the root disk's nowhere.
        for query, want in ((self.OWN, [self.home("own", self.OWN)]),
                            (self.DECOY, [self.home("decoy", self.DECOY)]),
                            (self.DECOY2, [self.home("decoy2", self.DECOY2)]),
                            ("topsecret", [])):
            with self.subTest(query=query):
                hits = self.search(query).get("hits", [])
                self.assertEqual([hit["path"] for hit in hits], want)


def main():
    global STAND_IN_PKEXEC
    STAND_IN_PKEXEC = os.path.abspath(sys.argv.pop(2))
    if os.environ.get("BRISKLET_STUCK_MOUNT_NAMESPACE") != "1":
        sys.argv.insert(2, STAND_IN_PKEXEC)  # the run in the namespace reads it again
    stuck_mount_test.main(__file__)


if __name__ == "__main__":
    main()
