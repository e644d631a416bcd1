#!/usr/bin/python3
"""Fast mode through the real program run as root, so in process and with no pkexec, beside an
NTFS drive that ntfs-3g mounts from an image below the home: offered only while that drive
answers, turned on by the settings switch and by the first start's choice, found by a name search
everywhere on the Search page and in the quick panel, and its fast scan's NTFS metadata shown as
the system's and never moved.

Runs in a mount and a PID namespace of its own (as stuck_mount_test.py does). Needs root,
/dev/fuse, ntfs-3g and mkntfs; exits with 77 (skipped) without them.

Run as: fast_mode_test.py <path of the program> [unittest arguments]
With BRISKLET_SCREENSHOTS naming a folder, pictures of the search in en, ja and ko go there."""
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from program_driver import BridgeError, Program, end_process, wait_until  # noqa: E402

sys.path.insert(0, HERE)
import stuck_mount_test  # noqa: E402
from stuck_mount_test import (PROBE_DEADLINE, READING_LIMIT, StoppedNtfsMount, end_daemon, mount_fresh_image,  # noqa: E402
                              product_constant, program_pid, reading_done, threads_named, threads_on_fuse)

SWITCH = '#module-list [data-module="search.files"] input[data-fast="setting"]'
SEARCH = "search.files"
DRIVE = "Windows Disk"  # the mount point's name in the home
FOUND = "quokka-on-ntfs.txt"
QUICK_KEY = '\n[modules]\n\n[modules."search.files"]\n\n[modules."search.files".choices]\nquick_key = "ctrl_alt_space"\n'
PAST_ONBOARDING = 'schema_version = 1\nmode = "companion"\nnotice_version = 10\n'
LOCALES = os.path.join(HERE, "..", "..", "..", "ui", "locales")
SHOTS = os.environ.get("BRISKLET_SCREENSHOTS")


def catalog(language):
    with open(os.path.join(LOCALES, language + ".json"), encoding="utf-8") as f:
        return json.load(f)


class NtfsDrive(StoppedNtfsMount):
    """A fresh NTFS image holding FOUND, mounted by ntfs-3g at `mount_point` with its daemon
    running."""

    def __init__(self, folder, mount_point):
        super().__init__(folder, mount_point, fill=(FOUND, b"found by name\n"), image_mib=16)


class FastModeCase(unittest.TestCase):
    CONFIG = PAST_ONBOARDING
    WITH_DRIVE = True
    WINDOW_MANAGER = False

    def setUp(self):
        self.program = Program(stuck_mount_test.PROGRAM, window_manager=self.WINDOW_MANAGER)
        self.drive = None
        self.compositor = None
        try:
            if self.CONFIG is not None:
                with open(os.path.join(self.program.data, "config.toml"), "w") as config:
                    config.write(self.CONFIG + QUICK_KEY)
            self.mount_point = os.path.join(self.program.root, DRIVE)
            self.drive = self.make_drive()
            self.program.start()
            if self.WINDOW_MANAGER and shutil.which("xcompmgr"):
                self.compositor = subprocess.Popen(["xcompmgr", "-n"], env=self.program.env, stderr=subprocess.DEVNULL)
        except BaseException:
            self.tearDown()
            raise

    def tearDown(self):
        if self.compositor:
            end_process(self.compositor)
        if self.drive:
            self.drive.close()
            self.drive = None
        self.program.close()

    def make_drive(self):
        """The drive at self.mount_point, made before the program starts; anything with close()."""
        return NtfsDrive(self.program.root, self.mount_point) if self.WITH_DRIVE else None

    def page(self, script, *args, timeout=30):
        value = wait_until(lambda: self.program.script(script, *args), timeout, 0.1)
        self.assertTrue(value, "not reached: " + script)
        return value

    def call(self, method, args=None):
        return self.program.invoke("module_call", {"id": "disk.usage", "method": method, "args": args or {}}, timeout=60)

    def show_disk_in(self, language):
        """Switches the page to `language` on the settings page and shows the Disk page again."""
        self.program.script("document.getElementById('tab-settings').click();"
                            "const s = document.getElementById('language-select'); s.value = arguments[0];"
                            "s.dispatchEvent(new Event('change'));", language)
        self.page("return document.documentElement.lang === arguments[0] || null;", language)
        self.program.script("document.getElementById('tab-disk').click();")

    def error_shown(self, want, timeout=30):
        """The Disk page's error once it reads `want`."""
        return self.page("const p = document.querySelector('.disk-error');"
                         "return p && p.textContent === arguments[0] && p.textContent;", want, timeout=timeout)

    def picture(self, name):
        """With BRISKLET_SCREENSHOTS set, a picture of the whole screen for a person to look at,
        never part of the verdict."""
        if not SHOTS:
            return
        os.makedirs(SHOTS, exist_ok=True)
        time.sleep(0.5)  # the page settles before the picture
        subprocess.run(["import", "-window", "root", os.path.join(SHOTS, name + ".png")], env=self.program.env,
                       timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)

    def status(self):
        return self.program.invoke("module_call", {"id": "disk.usage", "method": "fast_status"})

    def switch_state(self):
        """(checked, disabled) of the settings switch once it is drawn."""
        return self.page("const s = document.querySelector(arguments[0]); return s && [s.checked, s.disabled];", SWITCH)

    def turn_on(self):
        self.assertEqual(self.switch_state(), [False, False])
        self.program.script("document.querySelector(arguments[0]).click();", SWITCH)
        self.assertEqual(self.program.wait_event(SEARCH, "fast", 60), {"enabled": True})

    def events_seen(self):
        return self.program.script("return window.__briskletDriver.events.length;")

    def search(self, limit, **args):
        """Runs a search through the module; answers its "results" once they come, within `limit`."""
        started = self.program.invoke("module_call", {"id": SEARCH, "method": "search",
                                                      "args": dict(query="quokka", **args)})
        end = time.monotonic() + limit
        while True:
            left = end - time.monotonic()
            self.assertGreater(left, 0, "search %s sent no results within %d s" % (args, limit))
            try:
                payload = self.program.wait_event(SEARCH, "results", left)
            except TimeoutError:
                self.fail("search %s sent no results within %d s" % (args, limit))
            if payload["id"] == started["id"]:
                return payload

    def results_after(self, before, limit=30):
        return wait_until(lambda: self.program.script(
            "const e = window.__briskletDriver.events.slice(arguments[0]).find("
            "(m) => m.module === 'search.files' && m.name === 'results'); return e && e.payload;", before), limit, 0.05)


class WithoutNtfsTest(FastModeCase):
    WITH_DRIVE = False

    def test_fast_mode_is_not_offered(self):
        self.assertEqual(self.status(), {"available": False, "enabled": False})
        self.page("return !!document.querySelector('#module-list [data-module=\"search.files\"]');")
        self.assertIsNone(self.program.script("return document.querySelector(arguments[0]);", SWITCH))
        self.program.script("document.getElementById('tab-search').click();")
        self.page("return !!document.querySelector('.search-query');")
        self.assertIsNone(self.program.script("return document.querySelector('.search-offer .fast-chip');"))


class SwitchTest(FastModeCase):
    def test_the_settings_switch_turns_fast_mode_on_in_process_and_off(self):
        self.assertEqual(self.status(), {"available": True, "enabled": False})
        self.turn_on()
        self.assertEqual(self.status(), {"available": True, "enabled": True})
        self.page("const s = document.querySelector(arguments[0]); return s && s.checked && !s.disabled;", SWITCH)
        self.program.script("document.querySelector(arguments[0]).click();", SWITCH)
        self.assertEqual(self.program.wait_event(SEARCH, "fast", 60), {"enabled": False})
        self.assertEqual(self.status(), {"available": True, "enabled": False})

    def test_not_offered_while_the_only_ntfs_drive_does_not_answer(self):
        os.kill(self.drive.daemon.pid, signal.SIGSTOP)
        self.assertEqual(self.status(), {"available": False, "enabled": False})
        os.kill(self.drive.daemon.pid, signal.SIGCONT)
        self.assertTrue(wait_until(lambda: self.status()["available"], 15, 0.2))


class SearchEverywhereTest(FastModeCase):
    """A person's search for a file on the drive, on the Search page and in the quick panel, on a
    desktop with a window manager and a compositor."""
    WINDOW_MANAGER = True

    def setUp(self):
        for tool in ("openbox", "xdotool"):
            if shutil.which(tool) is None:
                self.skipTest(tool + " is not installed")
        super().setUp()

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], capture_output=True, text=True, env=self.program.env).stdout.strip()

    def shot(self, name):
        if not SHOTS:
            return
        os.makedirs(SHOTS, exist_ok=True)
        time.sleep(1)  # the windows draw what they were sent
        subprocess.run(["import", "-silent", "-window", "root", os.path.join(SHOTS, name)], env=self.program.env)

    def pick_language(self, language):
        self.program.script("document.getElementById('tab-settings').click();"
                            "const s = document.getElementById('language-select'); s.value = arguments[0];"
                            "s.dispatchEvent(new Event('change'));", language)
        self.page("return document.documentElement.lang === arguments[0] || null;", language)

    def page_search(self, query):
        before = self.events_seen()
        self.program.script("const q = document.querySelector('.search-query'); q.value = arguments[0];"
                            "q.dispatchEvent(new Event('input'));", query)
        payload = self.results_after(before)
        self.assertIsNotNone(payload, "the page searched for %r" % query)
        return payload

    def test_a_search_everywhere_finds_the_file_on_the_drive(self):
        found = os.path.join(self.mount_point, FOUND)
        self.turn_on()
        self.program.script("document.getElementById('tab-search').click();")
        self.page("return !!document.querySelector('.search-query');")
        self.assertEqual(self.program.script("return document.querySelector('.search-scope').value;"), "all")
        for language in ("en", "ja", "ko"):
            with self.subTest(language=language):
                self.pick_language(language)
                self.program.script("document.getElementById('tab-search').click();")
                payload = self.page_search("quokka" if language != "ja" else "quokka on")
                self.assertIn(found, [hit["path"] for hit in payload.get("hits", [])], payload)
                self.page("return [...document.querySelectorAll('.search-row .search-name')]"
                          ".some((n) => n.textContent === arguments[0]);", FOUND)
                self.shot("fast-search-page-%s.png" % language)
                self.program.script("const q = document.querySelector('.search-query'); q.value = '';"
                                    "q.dispatchEvent(new Event('input'));")

        # The quick panel: the shortcut, the typed name, the file on the drive among its hits.
        shown = None
        for _ in range(8):  # the key may be grabbed a moment after the start
            self.xdotool("key", "ctrl+alt+space")
            shown = wait_until(lambda: self.xdotool("search", "--onlyvisible", "--name", "^Brisklet$"), 15, 0.2)
            if shown and self.quick_panel_shown():
                break
        self.assertTrue(self.quick_panel_shown(), "the shortcut shows the quick panel")
        hits = []
        for _ in range(12):  # keys typed before the panel's page has loaded are lost
            before = self.events_seen()
            self.xdotool("type", "--delay", "60", "quokka")
            payload = self.results_after(before, 10)
            if payload:
                # The panel searches at each pause in the typing; its last search has the whole word.
                while True:
                    later = self.results_after(self.events_seen(), 3)
                    if not later:
                        break
                    payload = later
                hits = [hit["path"] for hit in payload.get("hits", [])]
                if found in hits:
                    break
            self.xdotool("key", "ctrl+a", "BackSpace")
        self.assertIn(found, hits)
        self.shot("fast-search-quick-ko.png")

    def quick_panel_shown(self):
        for window in self.xdotool("search", "--onlyvisible", "--name", "^Brisklet$").split():
            if "Geometry: 720x" in self.xdotool("getwindowgeometry", window):
                return True
        return False


class FastScanTest(FastModeCase):
    def du_bytes(self, path):
        """What du counts in a folder, in bytes."""
        out = subprocess.run(["du", "-s", "-B1", path], check=True, capture_output=True, text=True).stdout
        return int(out.split()[0])

    def test_the_metadata_of_a_fast_scan_is_the_systems_and_stays(self):
        self.turn_on()
        drive = [row for row in self.call("targets") if row["root"] == self.mount_point][0]
        self.assertTrue(drive["fast"])
        self.call("start_scan", {"target": drive["id"]})
        self.program.wait_event("disk.usage", "finished", timeout=120)
        summary = self.call("summary")
        self.assertEqual(summary["state"], "done")
        metadata = summary["ntfs_metadata"]
        self.assertGreater(metadata, 1 << 20, "$LogFile alone is larger")
        # Without the metadata, the total is what du says of the mount, but for the blocks that
        # ntfs-3g reports for files the table holds inside their record (a few KiB at most here).
        self.assertLess(abs(summary["total_size"] - metadata - self.du_bytes(self.mount_point)), 16 << 10,
                        "total %d, metadata %d" % (summary["total_size"], metadata))

        rows = {os.path.basename(row["path"]): row for row in self.call("large_files")}
        for name in ("$LogFile", "$MFT"):
            with self.subTest(name=name):
                self.assertEqual(rows[name]["system"], "ntfs")
                self.assertTrue(rows[name]["protected"])
                with self.assertRaises(BridgeError) as refused:
                    self.call("trash", {"node": rows[name]["id"]})
                self.assertEqual(refused.exception.value["key"], "error.disk.ntfs_metadata")
        children = {row["name"]: row for row in self.call("children", {"node": 0})}
        self.assertTrue(children["$Extend"]["protected"])

        # The page: the note under the result, the metadata in the system group without a trash.
        self.program.script("const c = document.querySelector(arguments[0]); c && c.click();",
                            '.target-chip[data-target="%s"]' % drive["id"])
        for language in ("en", "ja", "ko"):
            with self.subTest(language=language):
                if language != "en":
                    self.program.script("document.getElementById('tab-settings').click();"
                                        "const s = document.getElementById('language-select'); s.value = arguments[0];"
                                        "s.dispatchEvent(new Event('change'));", language)
                    self.page("return document.documentElement.lang === arguments[0] || null;", language)
                    self.program.script("document.getElementById('tab-disk').click();")
                ending = catalog(language)["disk.ntfs_metadata"].split("{size}")[1]
                said = self.page("const p = document.querySelector('.disk-ntfs-metadata');"
                                 "return p && p.textContent.endsWith(arguments[0]) && p.textContent;", ending)
                self.assertTrue(said)
                if SHOTS:
                    os.makedirs(SHOTS, exist_ok=True)
                    self.program.script("document.querySelector('.disk-ntfs-metadata').scrollIntoView();")
                    time.sleep(0.5)  # the page settles before the picture
                    try:
                        picture = self.program.screenshot()
                    except (TimeoutError, OSError):
                        continue  # a picture for a person to look at, not part of the verdict
                    with open(os.path.join(SHOTS, "fast-scan-metadata-%s.png" % language), "wb") as f:
                        f.write(picture)


# The search module's pools: the threads each keeps as workers, and at most with those let go.
SEARCH_POOLS = {
    "search": (1, 1 + product_constant("modules/search/worker.h", "kMaxWorkersLetGo")),
    "search-stat": (product_constant("modules/search/run.h", "kHitStatWorkers"),
                    product_constant("modules/search/run.h", "kHitStatThreads")),
    "search-read": (product_constant("modules/search/run.h", "kReadingWorkers"),
                    product_constant("modules/search/run.h", "kReadingThreads")),
    "search-content": (product_constant("core/content/content_search.h", "kContentWorkers"),
                       product_constant("core/content/content_search.h", "kContentThreads")),
}
# A name search waits this long for its hits' sizes and dates (modules/search/run.h), and a
# drive's probe its own deadline; with a wide margin, a search that ends is told from one that
# waits on the stopped drive, and a loaded machine does not decide.
NAME_LIMIT = (product_constant("modules/search/run.h", "kHitStatDeadline") / 1000 + PROBE_DEADLINE) * 6


class StoppedSecondDriveTest(FastModeCase):
    """Two NTFS drives below the home, fast mode on, the second drive's daemon stopped: name
    searches with a hit on it end, its hit last and marked, and the module still answers for the
    other drive and the home."""
    SECOND = "Backup Disk"
    ON_SECOND = "quokka-on-backup.txt"
    IN_DOCUMENTS = "quokka-in-documents.txt"

    def setUp(self):
        super().setUp()
        self.second = None
        try:
            os.makedirs(os.path.join(self.program.root, ".second"))
            self.second = StoppedNtfsMount(os.path.join(self.program.root, ".second"),
                                           os.path.join(self.program.root, self.SECOND),
                                           fill=(self.ON_SECOND, b"found by name\n"), image_mib=16)
        except BaseException:
            self.tearDown()
            raise
        documents = os.path.join(self.program.root, "Documents")
        os.makedirs(documents, exist_ok=True)
        with open(os.path.join(documents, self.IN_DOCUMENTS), "w") as f:
            f.write("the quokka plan\n")

    def tearDown(self):
        if getattr(self, "second", None):
            self.second.close()
            self.second = None
        super().tearDown()

    def test_searches_beside_the_stopped_drive_end_and_the_module_answers_for_the_rest(self):
        on_first = os.path.join(self.mount_point, FOUND)
        on_second = os.path.join(self.second.mount_point, self.ON_SECOND)
        in_documents = os.path.join(self.program.root, "Documents", self.IN_DOCUMENTS)
        pid = program_pid(self.program)
        self.assertIsNotNone(pid)
        self.turn_on()
        # Both drives in the fast index, both answering.
        self.assertTrue(wait_until(lambda: {on_first, on_second} <= {
            hit["path"] for hit in self.search(60).get("hits", [])}, 60, 0.5), "both drives are indexed")

        self.second.stop()
        most = {name: 0 for name in SEARCH_POOLS}

        def count():
            for name in SEARCH_POOLS:
                most[name] = max(most[name], threads_named(pid, name))

        note = {"key": "search.drive_not_answering", "params": {"drive": "~/" + self.SECOND}}
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                payload = self.search(NAME_LIMIT)
                count()
                hits = payload.get("hits", [])
                paths = [hit["path"] for hit in hits]
                self.assertIn(on_first, paths)
                self.assertIn(on_second, paths)
                self.assertEqual(hits[-1]["path"], on_second, "the stopped drive's hit comes last")
                self.assertTrue(hits[-1].get("not_answering"))
                self.assertEqual((hits[-1]["size"], hits[-1]["modified"]), (None, None))
                self.assertEqual([hit["path"] for hit in hits if hit.get("not_answering")], [on_second])
                self.assertIn(note, payload.get("notes", []))

        # The module still answers: a name search of the first drive, a content search of home.
        places = self.program.invoke("module_call", {"id": SEARCH, "method": "places"})
        first = [d["id"] for d in places["disks"] if d["root"] == self.mount_point]
        self.assertEqual(len(first), 1)
        payload = self.search(NAME_LIMIT, scope=first[0])
        self.assertEqual([hit["path"] for hit in payload.get("hits", [])], [on_first])
        self.assertNotIn("notes", payload)
        count()

        # Read by contents, the stopped drive is left out at once and named.
        second = [d["id"] for d in places["disks"] if d["root"] == self.second.mount_point]
        self.assertEqual(len(second), 1)
        payload = self.search(NAME_LIMIT, scope=second[0], contents=True)
        last = reading_done(self, payload["id"], READING_LIMIT)
        self.assertEqual((last["left_out"], last["read"]),
                         ([{"key": "search.not_answering", "params": {"path": "~/" + self.SECOND}}], 0))
        count()

        payload = self.search(NAME_LIMIT, scope="home", contents=True)
        added = [hit["path"] for hit in reading_done(self, payload["id"], READING_LIMIT)["added"]]
        count()
        self.assertIn(in_documents, added)
        self.assertNotIn(on_second, added, "the walk of home stays off the drive mounted in it")
        self.assertTrue(stuck_mount_test.stopped(self.second.daemon.pid), "all of it answered while the drive was stopped")
        for name, (_, cap) in SEARCH_POOLS.items():
            self.assertLessEqual(most[name], cap, name)

        # Once the drive answers again, no thread waits on it and each pool is back to its workers.
        self.second.resume()
        self.assertTrue(wait_until(lambda: threads_on_fuse(pid) == 0, 30, 0.1))
        for name, (workers, _) in SEARCH_POOLS.items():
            self.assertTrue(wait_until(lambda: threads_named(pid, name) <= workers, 30, 0.1),
                            "%s threads: %d" % (name, threads_named(pid, name)))
        payload = self.search(NAME_LIMIT)
        self.assertFalse([hit["path"] for hit in payload.get("hits", []) if hit.get("not_answering")])


# Looks at what one owner's mounts hold, at once and in threads at most (platform/ntfs_drives.h).
MOUNT_LOOK_THREADS = product_constant("platform/ntfs_drives.h", "kMountLookThreads")
LOOK_DEADLINE = product_constant("platform/ntfs_drives.h", "kMountLookDeadline") / 1000


class HeldLooks:
    """More of root's NTFS drives than its looks have threads, whose images lie on an ntfs-3g
    drive that stop() stops (a look at any of them then waits on it), and a healthy drive holding
    FOUND at `mount_point`."""

    def __init__(self, folder, mount_point):
        self.mount_point = mount_point
        self.inner = []
        self.drive = None
        held = os.path.join(folder, ".held")
        os.makedirs(held, exist_ok=True)
        self.outer = StoppedNtfsMount(held, os.path.join(held, "outer"), fill=("keep.txt", b"kept\n"), image_mib=64)
        try:
            for n in range(MOUNT_LOOK_THREADS + 1):
                point = os.path.join(held, "i%02d" % n)
                self.inner.append((mount_fresh_image(os.path.join(self.outer.mount_point, "i%02d.img" % n), point, 2),
                                   point))
            self.drive = NtfsDrive(folder, mount_point)
        except BaseException:
            self.close()
            raise

    def stop(self):
        self.outer.stop()

    def resume(self):
        self.outer.resume()

    def close(self):
        if self.drive is not None:
            self.drive.close()
            self.drive = None
        self.outer.resume()
        for daemon, point in reversed(self.inner):
            end_daemon(daemon, point)
        self.inner = []
        self.outer.close()


class HeldLooksTest(FastModeCase):
    """Every thread of root's looks held by drives that stopped answering: a search of a healthy
    drive whose look found no place names it as not looked at yet, never as not answering, and
    once the stopped drive goes on, a search finds its file again."""
    WINDOW_MANAGER = True
    shot = SearchEverywhereTest.shot
    pick_language = SearchEverywhereTest.pick_language
    page_search = SearchEverywhereTest.page_search

    def make_drive(self):
        return HeldLooks(self.program.root, self.mount_point)

    def test_a_drive_whose_look_found_no_place_is_not_looked_at_yet(self):
        found = os.path.join(self.mount_point, FOUND)
        unlooked = {"key": "search.drive_left_out_not_looked_at", "params": {"drive": "~/" + DRIVE}}
        silent = {"key": "search.drive_left_out", "params": {"drive": "~/" + DRIVE}}
        self.turn_on()
        places = self.program.invoke("module_call", {"id": SEARCH, "method": "places"})
        scope = [d["id"] for d in places["disks"] if d["root"] == self.mount_point]
        self.assertEqual(len(scope), 1)
        self.assertIn(found, [hit["path"] for hit in self.search(NAME_LIMIT, scope=scope[0]).get("hits", [])])

        # The drive below stops: each search everywhere leaves more looks stuck on it, until they
        # hold every thread; the healthy drive's look then finds no place.
        self.drive.stop()
        payload = {}
        for _ in range(3 * MOUNT_LOOK_THREADS):
            self.search(NAME_LIMIT)
            payload = self.search(NAME_LIMIT, scope=scope[0])
            if unlooked in payload.get("notes", []):
                break
        self.assertIn(unlooked, payload.get("notes", []), payload)
        self.assertNotIn(silent, payload.get("notes", []))
        self.assertNotIn(found, [hit["path"] for hit in payload.get("hits", [])])

        # The page says so in each language.
        self.program.script("document.getElementById('tab-search').click();")
        self.page("return !!document.querySelector('.search-query');")
        for language in ("en", "ja", "ko"):
            with self.subTest(language=language):
                self.pick_language(language)
                self.program.script("document.getElementById('tab-search').click();")
                self.page("const s = document.querySelector('.search-scope');"
                          "return s && [...s.options].some((o) => o.value === arguments[0]);", scope[0])
                self.program.script("const s = document.querySelector('.search-scope'); s.value = arguments[0];"
                                    "s.dispatchEvent(new Event('change'));", scope[0])
                shown = self.page_search("quokka")
                self.assertIn(unlooked, shown.get("notes", []))
                # The note's words after the drive's name, up to its first colon.
                said = catalog(language)["search.drive_left_out_not_looked_at"].split("{drive}")[1].split(":")[0]
                self.shot("not-looked-at-yet-%s.png" % language)
                lines = self.program.script("return [...document.querySelectorAll('.search-line')].map((p) => p.textContent);")
                self.assertTrue(any(said.strip() in line for line in lines), lines)
                self.program.script("const q = document.querySelector('.search-query'); q.value = '';"
                                    "q.dispatchEvent(new Event('input'));")

        # The stopped drive goes on: the looks end, and a search finds the file again.
        self.drive.resume()
        self.assertTrue(wait_until(lambda: found in [hit["path"] for hit in self.search(
            NAME_LIMIT, scope=scope[0]).get("hits", [])], 120, 1), "the drive's file was not found again")


class ReplacedDriveTest(FastModeCase):
    """Fast mode on, the drive's daemon stopped and the drive recorded as not answering, then the
    drive taken away lazily (as a person's umount -l does) and another mounted at its place: from
    the first search on, name searches find the new drive's file, unmarked, and the old one's no
    longer, and a content search of it reads it."""
    ON_NEW = "quokka-on-the-new-drive.txt"

    def setUp(self):
        self.new = None
        super().setUp()

    def tearDown(self):
        # The new drive first: the old one's close takes away what is mounted at the place.
        if getattr(self, "new", None):
            self.new.close()
            self.new = None
        super().tearDown()

    def test_a_drive_mounted_where_a_stopped_one_was_is_searched_at_once(self):
        on_old = os.path.join(self.mount_point, FOUND)
        on_new = os.path.join(self.mount_point, self.ON_NEW)
        self.turn_on()
        self.assertTrue(wait_until(lambda: on_old in [hit["path"] for hit in self.search(60).get("hits", [])], 60, 0.5),
                        "the drive is indexed")

        self.drive.stop()
        marked = [hit["path"] for hit in self.search(NAME_LIMIT).get("hits", []) if hit.get("not_answering")]
        self.assertEqual(marked, [on_old], "the stopped drive is recorded as not answering")

        subprocess.run(["umount", "-l", self.mount_point], check=True)
        folder = os.path.join(self.program.root, ".new")
        os.makedirs(folder)
        self.new = StoppedNtfsMount(folder, self.mount_point, fill=(self.ON_NEW, b"the new drive's quokka\n"),
                                    image_mib=16)

        payload = self.search(NAME_LIMIT)
        hits = payload.get("hits", [])
        paths = [hit["path"] for hit in hits]
        self.assertIn(on_new, paths)
        self.assertNotIn(on_old, paths, "the gone drive's names left the results")
        self.assertFalse([hit["path"] for hit in hits if hit.get("not_answering")])
        self.assertNotIn("notes", payload)

        places = self.program.invoke("module_call", {"id": SEARCH, "method": "places"})
        scope = [d["id"] for d in places["disks"] if d["root"] == self.mount_point]
        self.assertEqual(len(scope), 1)
        started = self.search(NAME_LIMIT, scope=scope[0], contents=True)
        done = reading_done(self, started["id"], READING_LIMIT)
        self.assertNotIn("left_out", done)
        self.assertIn(on_new, [hit["path"] for hit in done["added"]] + [hit["path"] for hit in started.get("hits", [])])
        self.assertTrue(stuck_mount_test.stopped(self.drive.daemon.pid), "all of it while the old drive was stopped")


class OnboardingTest(FastModeCase):
    """The first start, with no configuration yet: fast mode's choice, on by default, is kept."""
    CONFIG = None

    def test_the_first_starts_choice_turns_fast_mode_on(self):
        self.page("return !!document.querySelector('.onboarding [data-step=consent]');")
        self.program.script("document.querySelector('.onboarding .primary').click();")
        switches = self.page("""
            const rows = document.querySelectorAll('.onboarding [data-step=mode] .switch-row, .onboarding-card[data-step=mode] .switch-row');
            return rows.length ? [...rows].map((r) => [r.textContent, r.querySelector('input').checked]) : null;""")
        self.assertEqual(switches[-1], [catalog("en")["onboarding.fast"], True])
        self.program.script("document.querySelector('.onboarding .dialog-buttons .primary').click();")
        self.assertEqual(self.program.wait_event(SEARCH, "fast", 60), {"enabled": True})
        self.assertEqual(self.status(), {"available": True, "enabled": True})
        self.page("const s = document.querySelector(arguments[0]); return s && s.checked && !s.disabled;", SWITCH)


if __name__ == "__main__":
    stuck_mount_test.main(__file__)
