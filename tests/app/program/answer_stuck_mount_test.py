#!/usr/bin/python3
"""Files on an ntfs-3g mount shown through the asset scheme, their daemon stopped (SIGSTOP):

- a large file stopped in the middle of its answer, then 200 more requests for it: the answer
  ends with an error, every request is answered by its deadline, the program's threads stay within
  the answer pool's cap, a file elsewhere still answers, and the window's calls answer throughout;
- 200 requests for eight different stuck files: a file elsewhere still answers, and once the
  daemon goes on every request is answered and the pool works.
- a video played through the window's media server, stopped in the middle of two whole-file
  answers and under three seeks: the seeks end by their deadline, files of the home folder answer
  over the asset, media and ling schemes, and once the daemon goes on the video plays whole;
- the lings folder on a stopped drive of its own: 200 different forms asked from it hold up neither
  the pet's built-in form nor a home file, and 16 stuck files in each of the asset, media and ling
  schemes at once leave a home file answering in every scheme, within the answer pool's cap.

"Answers" means the answer came while the daemon was still stopped: it did not wait on the mount.
Limits come from the program's own constants with a wide margin.

The daemon runs in short bursts while the answer starts, so that it is stopped with most of the
file still unread. Runs in a mount and a PID namespace of its own (as stuck_mount_test.py does);
the daemon is resumed and the mount taken away whatever happens. Needs root, /dev/fuse, ntfs-3g and
mkntfs; exits with 77 (skipped) without them.

Run as: answer_stuck_mount_test.py <path of the program> [unittest arguments]"""
import os
import signal
import sys
import threading
import time
import urllib.error
import urllib.request
from urllib.parse import quote

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from program_driver import BridgeError, wait_until  # noqa: E402
import stuck_mount_test  # noqa: E402
from stuck_mount_test import StoppedMountCase, StoppedNtfsMount, product_constant, program_pid, stopped  # noqa: E402
from stuck_mount_test import threads_named  # noqa: E402
from stuck_mount_test import threads_on_fuse as threads_waiting_on_fuse  # noqa: E402

# Large enough that the daemon, let run in bursts, is stopped with most of it unread.
BIG = 24 << 20
IMAGE_MIB = 32
# A large file (over 1 MiB) in the home folder.
ELSEWHERE = (3 << 20) // 2
# Files of the stopped drive asked for at once, each a large file of its own.
STUCK_FILES = 8
# Stuck files asked for at once in each scheme.
STUCK_PER_SCHEME = 16
POOL_HEADER = "app/shell/answer_pool.h"
# Threads the answer pool may have: workers and those let go.
POOL_CAP = product_constant(POOL_HEADER, "kAnswerThreadCap")
# The answer deadline (per request, and per piece of a streamed answer); the outcomes come well
# within a few of them.
DEADLINE = product_constant(POOL_HEADER, "kAnswerDeadline") / 1000
ERROR_LIMIT = 6 * DEADLINE
# Room for the threads WebKit and GLib start on their own.
SLACK = 24
REQUESTS = 200

# Starts the whole-file answer; its body is read later.
START = """
window.__big = null;
fetch(arguments[0]).then((r) => { window.__bigResponse = r; window.__big = { status: r.status }; },
                         (e) => { window.__big = { error: String(e) }; });
"""
READ_BODY = """
window.__body = null;
const started = performance.now();
window.__bigResponse.arrayBuffer().then(
  (b) => { window.__body = { bytes: b.byteLength, seconds: (performance.now() - started) / 1000 }; },
  (e) => { window.__body = { error: String(e), seconds: (performance.now() - started) / 1000 }; });
"""
MANY = """
window.__many = [];
for (let i = 0; i < arguments[1]; i++)
  fetch(arguments[0][i % arguments[0].length] + '?' + i).then((r) => { window.__many.push(r.status); r.arrayBuffer().catch(() => {}); },
                                     (e) => { window.__many.push(String(e)); });
"""
OTHER = """
window.__other = null;
const started = performance.now();
fetch(arguments[0]).then(async (r) => {
  const b = await r.arrayBuffer();
  window.__other = { status: r.status, bytes: b.byteLength, seconds: (performance.now() - started) / 1000 };
}, (e) => { window.__other = { error: String(e) }; });
"""


def big_data():
    """The large file's bytes: no run of zeros the file system could leave unstored."""
    return bytes(range(256)) * (BIG // 256)


def asset_url(path):
    return "asset://localhost/" + quote(path, safe="")


class Bursts:
    """Lets the stopped daemon run about 1 ms in every 200 until stop(), which leaves it stopped."""

    def __init__(self, pid):
        self.pid = pid
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done.is_set():
            os.kill(self.pid, signal.SIGCONT)
            time.sleep(0.001)
            os.kill(self.pid, signal.SIGSTOP)
            time.sleep(0.2)

    def stop(self):
        self.done.set()
        self.thread.join()
        os.kill(self.pid, signal.SIGSTOP)


class AnswerCase(StoppedMountCase):
    """A drive at ~/Drive whose files a test admits and fetches from the main window's page."""
    MOUNT_NAME = "Drive"

    def admit(self, target, names):
        """Scans the target once and has each named large file shown and admitted: a new scan ends
        the window's admissions."""
        program = self.program
        program.invoke("module_call", {"id": "disk.usage", "method": "start_scan", "args": {"target": target}})
        program.wait_event("disk.usage", "finished", timeout=120)
        rows = program.invoke("module_call", {"id": "disk.usage", "method": "large_files"})
        paths = []
        for name in names:
            nodes = [r["id"] for r in rows if os.path.basename(r["path"]) == name]
            self.assertEqual(len(nodes), 1, rows)
            shown = program.invoke("module_call", {"id": "disk.usage", "method": "preview", "args": {"node": nodes[0]}})
            self.assertIsNone(program.invoke("allow_preview", {"path": shown["path"]}))
            paths.append(shown["path"])
        return paths

    def calls_answer(self):
        for command, args in [("app_info", None), ("peek_current", None),
                              ("module_call", {"id": "disk.usage", "method": "targets"})]:
            self.answers_while_stopped(command, args)
        self.assertTrue(self.program.script("return document.title.length >= 0;"))
        self.assertTrue(stopped(self.mount.daemon.pid), "the page itself answers")

    def fetch_elsewhere(self, url):
        """A file elsewhere answers whole while the drive is still stopped."""
        self.program.script(OTHER, url)
        other = wait_until(lambda: self.program.script("return window.__other;"), ERROR_LIMIT, 0.2)
        self.assertTrue(stopped(self.mount.daemon.pid), "the file elsewhere waited for the drive")
        self.assertEqual((other.get("status"), other.get("bytes")), (200, ELSEWHERE), other)

    def drive_target(self):
        targets = self.program.invoke("module_call", {"id": "disk.usage", "method": "targets"})
        drive = [t["id"] for t in targets if t.get("root") == self.stuck]
        self.assertEqual(len(drive), 1, targets)
        return drive[0]


class AnswerStuckMountTest(AnswerCase):
    def make_mount(self, root, mount_point):
        data = big_data()
        with open(os.path.join(root, "elsewhere.bin"), "wb") as f:
            f.write(data[:ELSEWHERE])
        if self._testMethodName.startswith("test_eight"):
            files = [("stuck%d.bin" % n, data[n:n + ELSEWHERE]) for n in range(STUCK_FILES)]
            return StoppedNtfsMount(root, mount_point, fill=files, image_mib=IMAGE_MIB)
        return StoppedNtfsMount(root, mount_point, fill=("big.bin", data), image_mib=IMAGE_MIB)

    def test_a_drive_that_stops_mid_answer_holds_up_nothing(self):
        program = self.program
        [big] = self.admit(self.drive_target(), ["big.bin"])
        pid = program_pid(program)
        self.assertIsNotNone(pid)

        self.mount.stop()
        bursts = Bursts(self.mount.daemon.pid)
        try:
            program.script(START, asset_url(big))
            started = wait_until(lambda: program.script("return window.__big;"), ERROR_LIMIT, 0.02)
        finally:
            bursts.stop()
        self.assertEqual(started, {"status": 200}, "the answer started while the drive answered")
        threads_before = len(os.listdir("/proc/%d/task" % pid))

        program.script(READ_BODY)
        program.script(MANY, [asset_url(big)], REQUESTS)
        self.calls_answer()
        # A file elsewhere, shown by a scan of the home folder (which ends the drive file's
        # admission, not the answers already asked for).
        [elsewhere] = self.admit("home", ["elsewhere.bin"])
        self.fetch_elsewhere(asset_url(elsewhere))
        self.calls_answer()

        self.assertLessEqual(threads_named(pid, "answer worker"), POOL_CAP)
        self.assertLessEqual(len(os.listdir("/proc/%d/task" % pid)), threads_before + SLACK,
                             "no thread per request")

        body = wait_until(lambda: program.script("return window.__body;"), ERROR_LIMIT, 0.2)
        self.assertTrue(body, "the body's read was answered")
        self.assertIn("error", body, "a stopped drive ends the answer with an error, not %s" % body)
        many = wait_until(lambda: (lambda m: m if len(m) == REQUESTS else None)(
            program.script("return window.__many;")), ERROR_LIMIT, 0.5)
        self.assertTrue(many, "every request for the stopped file was answered")
        self.assertEqual(set(many), {504}, "each ends with the file's deadline")
        self.calls_answer()
        self.assertLessEqual(threads_named(pid, "answer worker"), POOL_CAP)
        self.assertLessEqual(len(os.listdir("/proc/%d/task" % pid)), threads_before + SLACK)

        # Once the drive answers again, the worker it held is free again.
        os.kill(self.mount.daemon.pid, signal.SIGCONT)
        wait_until(lambda: threads_waiting_on_fuse(pid) == 0, ERROR_LIMIT, 0.2)
        program.script(OTHER, asset_url(elsewhere))
        again = wait_until(lambda: program.script("return window.__other;"), ERROR_LIMIT, 0.2)
        self.assertEqual((again.get("status"), again.get("bytes")), (200, ELSEWHERE), again)

    def test_eight_stuck_files_hold_up_only_their_own_requests(self):
        program = self.program
        stuck = self.admit(self.drive_target(), ["stuck%d.bin" % n for n in range(STUCK_FILES)])
        pid = program_pid(program)
        self.assertIsNotNone(pid)
        threads_before = len(os.listdir("/proc/%d/task" % pid))
        share = product_constant(POOL_HEADER, "kAnswerDriveShare")
        self.assertLess(share, STUCK_FILES, "more stuck files than the drive's share")

        self.mount.stop()
        program.script(MANY, [asset_url(path) for path in stuck], REQUESTS)
        wait_until(lambda: threads_waiting_on_fuse(pid) >= share, ERROR_LIMIT, 0.2)
        self.assertGreaterEqual(threads_waiting_on_fuse(pid), share, "the drive's share of reads is out")
        self.calls_answer()
        # The drive's other files wait behind its share instead of taking threads of their own: its
        # share, the one read queued behind it, and the drive record's one probe wait on it.
        self.assertLessEqual(threads_waiting_on_fuse(pid), share + 2, "a stopped drive holds its own share")
        # A home file, admitted and fetched while every stuck file's read is still out.
        [elsewhere] = self.admit("home", ["elsewhere.bin"])
        self.fetch_elsewhere(asset_url(elsewhere))
        self.calls_answer()
        self.assertLessEqual(threads_named(pid, "answer worker"), POOL_CAP)
        self.assertLessEqual(len(os.listdir("/proc/%d/task" % pid)), threads_before + POOL_CAP + SLACK,
                             "no thread per request")

        # Every request is answered by its deadline; once the drive goes on, the pool works.
        many = wait_until(lambda: (lambda m: m if len(m) == REQUESTS else None)(
            program.script("return window.__many;")), ERROR_LIMIT, 0.5)
        self.assertTrue(many, "every request for the stopped files was answered")
        self.assertEqual(set(many), {504}, "each ends with its file's deadline")
        os.kill(self.mount.daemon.pid, signal.SIGCONT)
        wait_until(lambda: threads_waiting_on_fuse(pid) == 0, ERROR_LIMIT, 0.2)
        program.script(MANY, [asset_url(elsewhere)], 20)
        again = wait_until(lambda: (lambda m: m if len(m) == 20 else None)(
            program.script("return window.__many;")), ERROR_LIMIT, 0.2)
        self.assertEqual(set(again or []), {200}, again)
        wait_until(lambda: threads_named(pid, "answer worker") <= product_constant(POOL_HEADER, "kAnswerWorkers"),
                   ERROR_LIMIT, 0.2)
        self.assertLessEqual(threads_named(pid, "answer worker"), product_constant(POOL_HEADER, "kAnswerWorkers"),
                             "threads let go end once their reads come back")


# Whole-file answers of one URL, each read to its end: their outcomes in window.__streams.
STREAMS = """
window.__streams = [];
for (let i = 0; i < arguments[1]; i++)
  fetch(arguments[0] + '?' + i).then(async (r) => {
    const stream = { status: r.status };
    window.__streams.push(stream);
    try { stream.bytes = (await r.arrayBuffer()).byteLength; } catch (e) { stream.error = String(e); }
  }, (e) => window.__streams.push({ error: String(e) }));
"""
LING_FORM = b'{"note": "a form file in the home folder"}'
LING = """
window.__ling = null;
fetch('ling://localhost/fox/form.json').then(async (r) => { window.__ling = { status: r.status, text: await r.text() }; },
                                             (e) => { window.__ling = { error: String(e) }; });
"""


def seek(url, offset, statuses):
    """Asks the media server for the bytes from `offset` on, as a player's seek does (a page's
    fetch may not send Range to another origin), and notes the answer's status."""
    ask(urllib.request.Request(url, headers={"Range": "bytes=%d-" % offset}), statuses)


def ask(request, statuses):
    """Asks the media server, from outside the page (which cannot read the status of an error
    answered to another origin), and notes the answer's status."""
    try:
        with urllib.request.urlopen(request, timeout=ERROR_LIMIT) as answer:
            statuses.append(answer.status)
    except urllib.error.HTTPError as error:
        statuses.append(error.code)
    except OSError as error:
        statuses.append(str(error))


class MediaStuckMountTest(AnswerCase):
    """A video on the drive, previewed and played through the window's media server, its drive
    stopped in the middle of two whole-file answers and under three seeks."""

    def make_mount(self, root, mount_point):
        data = big_data()
        with open(os.path.join(root, "elsewhere.bin"), "wb") as f:
            f.write(data[:ELSEWHERE])
        form = os.path.join(self.program.data, "lings", "fox")
        os.makedirs(form)
        with open(os.path.join(form, "form.json"), "wb") as f:
            f.write(LING_FORM)
        return StoppedNtfsMount(root, mount_point, fill=("clip.mp4", data), image_mib=IMAGE_MIB)

    def streams_ended(self, count):
        streams = self.program.script("return window.__streams;") or []
        return streams if len(streams) == count and all("bytes" in s or "error" in s for s in streams) else None

    def test_media_answers_of_a_stopped_drive_hold_up_no_other_file_and_go_on_after(self):
        program = self.program
        [clip] = self.admit(self.drive_target(), ["clip.mp4"])
        base = program.script("return window.__briskletMediaBase")
        self.assertRegex(base, r"^http://127\.0\.0\.1:\d+/[0-9a-f]{32}/$")
        media = base + quote(clip, safe="")
        pid = program_pid(program)
        self.assertIsNotNone(pid)

        self.mount.stop()
        bursts = Bursts(self.mount.daemon.pid)
        try:
            program.script(STREAMS, media, 2)
            started = wait_until(lambda: (lambda s: s if len(s) == 2 else None)(
                program.script("return window.__streams;")), ERROR_LIMIT, 0.02)
        finally:
            bursts.stop()
        self.assertEqual([s.get("status") for s in started or []], [200, 200], "both answers started")
        # Seeks far into the file, which the drive has not handed over yet, and its preview.
        seeks = []
        for n in (2, 5, 9):
            threading.Thread(target=seek, args=(media, BIG - (n << 20), seeks), daemon=True).start()
        try:
            self.answers_while_stopped("peek_open", {"path": clip, "caller": "main"})
        except BridgeError:
            self.assertTrue(stopped(self.mount.daemon.pid), "peek_open answered only once the drive went on")
        wait_until(lambda: len(seeks) == 3, ERROR_LIMIT, 0.2)
        self.assertEqual(seeks, [504] * 3, "each seek ends with the file's deadline")
        self.assertTrue(stopped(self.mount.daemon.pid))

        # Files of the home folder, over every scheme, while the drive is still stopped.
        self.calls_answer()
        [elsewhere] = self.admit("home", ["elsewhere.bin"])
        self.fetch_elsewhere(asset_url(elsewhere))
        self.fetch_elsewhere(base + quote(elsewhere, safe=""))
        program.script(LING)
        ling = wait_until(lambda: program.script("return window.__ling;"), ERROR_LIMIT, 0.2)
        self.assertTrue(stopped(self.mount.daemon.pid), "the ling form waited for the drive")
        self.assertEqual(ling, {"status": 200, "text": LING_FORM.decode()})
        self.calls_answer()
        self.assertLessEqual(threads_named(pid, "answer worker"), POOL_CAP)

        # Once the drive goes on, the answers still out end and the file plays whole.
        os.kill(self.mount.daemon.pid, signal.SIGCONT)
        self.assertTrue(wait_until(lambda: self.streams_ended(2), ERROR_LIMIT, 0.2), "the first answers end")
        self.assertIsNotNone(program.invoke("app_info"))
        [clip] = self.admit(self.drive_target(), ["clip.mp4"])
        program.script(STREAMS, media, 1)
        whole = wait_until(lambda: self.streams_ended(1), ERROR_LIMIT, 0.2)
        self.assertEqual(whole, [{"status": 200, "bytes": BIG}])


# Each URL of a list asked once: the statuses (or errors) in window.__once, in the order the
# answers came.
ONCE = """
window.__once = [];
for (const url of arguments[0])
  fetch(url).then((r) => { window.__once.push(r.status); r.arrayBuffer().catch(() => {}); },
                  (e) => window.__once.push(String(e)));
"""
BUILT_IN_FORM = "ling://localhost/tabby/form.json"
FORM = """
window.__form = null;
fetch(arguments[0]).then(async (r) => { window.__form = { status: r.status, text: await r.text() }; },
                         (e) => { window.__form = { error: String(e) }; });
"""
# Forms asked for at once from the stopped lings folder, none of them there.
MISSING_FORMS = 200


class StoppedDrives:
    """Two stopped drives as one: the drive at ~/Drive (the first, whose daemon the checks look at)
    and the one holding the program's lings folder."""

    def __init__(self, mounts):
        self.mounts = mounts
        self.daemon = mounts[0].daemon

    def stop(self):
        for mount in self.mounts:
            mount.stop()

    def close(self):
        for mount in self.mounts:
            mount.close()


class LingsOnStoppedDriveTest(AnswerCase):
    """The program's lings folder on a drive of its own, and the drive at ~/Drive, both stopped
    while the main page asks for many files on them: the pet's built-in form and files of the home
    folder still answer, in every scheme."""

    def make_mount(self, root, mount_point):
        data = big_data()
        with open(os.path.join(root, "elsewhere.bin"), "wb") as f:
            f.write(data[:ELSEWHERE])
        drive = StoppedNtfsMount(root, mount_point, fill=[("stuck%d.bin" % n, data[n:n + ELSEWHERE])
                                                          for n in range(STUCK_PER_SCHEME)], image_mib=2 * IMAGE_MIB)
        try:
            images = os.path.join(root, "lings-image")
            os.makedirs(images)
            forms = [("f%d/form.json" % n, LING_FORM) for n in range(STUCK_PER_SCHEME)]
            lings = StoppedNtfsMount(images, os.path.join(self.program.data, "lings"), fill=forms)
        except BaseException:
            drive.close()
            raise
        return StoppedDrives([drive, lings])

    def form_answers(self, url, while_stopped=True):
        """The form loads whole, while the drives are still stopped unless told otherwise."""
        self.program.script(FORM, url)
        form = wait_until(lambda: self.program.script("return window.__form;"), ERROR_LIMIT, 0.2)
        if while_stopped:
            self.assertTrue(stopped(self.mount.daemon.pid), "the form waited for the drive")
        self.assertEqual((form or {}).get("status"), 200, form)
        self.assertIn("{", form.get("text", ""), form)

    def test_forms_asked_from_a_stopped_lings_folder_hold_up_neither_the_built_in_form_nor_home(self):
        program = self.program
        pid = program_pid(program)
        self.assertIsNotNone(pid)
        self.form_answers(BUILT_IN_FORM, while_stopped=False)

        self.mount.stop()
        program.script(MANY, ["ling://localhost/l%d/form.json" % n for n in range(MISSING_FORMS)], MISSING_FORMS)
        self.assertTrue(wait_until(lambda: threads_waiting_on_fuse(pid) >= 1, ERROR_LIMIT, 0.2),
                        "the forms' reads wait on the stopped drive")
        self.form_answers(BUILT_IN_FORM)
        [elsewhere] = self.admit("home", ["elsewhere.bin"])
        self.fetch_elsewhere(asset_url(elsewhere))
        self.calls_answer()
        self.assertLessEqual(threads_named(pid, "answer worker"), POOL_CAP)

        many = wait_until(lambda: (lambda m: m if len(m) == MISSING_FORMS else None)(
            program.script("return window.__many;")), ERROR_LIMIT, 0.5)
        self.assertTrue(many, "every form asked from the stopped drive was answered")
        self.assertEqual(set(many), {504}, "each ends as its drive not answering")
        self.assertLessEqual(threads_named(pid, "answer worker"), POOL_CAP)
        self.form_answers(BUILT_IN_FORM)

    def test_stuck_files_in_every_scheme_at_once_hold_up_no_home_file(self):
        program = self.program
        pid = program_pid(program)
        self.assertIsNotNone(pid)
        stuck = self.admit(self.drive_target(), ["stuck%d.bin" % n for n in range(STUCK_PER_SCHEME)])
        base = program.script("return window.__briskletMediaBase")
        self.assertRegex(base, r"^http://127\.0\.0\.1:\d+/[0-9a-f]{32}/$")
        urls = [asset_url(path) for path in stuck] + ["ling://localhost/f%d/form.json" % n
                                                       for n in range(STUCK_PER_SCHEME)]

        self.mount.stop()
        program.script(ONCE, urls)
        media = []
        for path in stuck:
            threading.Thread(target=ask, args=(base + quote(path, safe=""), media), daemon=True).start()
        self.assertTrue(wait_until(lambda: threads_waiting_on_fuse(pid) >= 2, ERROR_LIMIT, 0.2),
                        "reads wait on both stopped drives")
        self.calls_answer()
        # A file of the home folder in every scheme, while the stuck files' reads are still out.
        self.form_answers(BUILT_IN_FORM)
        [elsewhere] = self.admit("home", ["elsewhere.bin"])
        self.fetch_elsewhere(asset_url(elsewhere))
        self.fetch_elsewhere(base + quote(elsewhere, safe=""))
        self.calls_answer()
        self.assertLessEqual(threads_named(pid, "answer worker"), POOL_CAP)

        once = wait_until(lambda: (lambda m: m if len(m) == len(urls) else None)(
            program.script("return window.__once;")), ERROR_LIMIT, 0.5)
        self.assertTrue(once, "every stuck file's request was answered")
        self.assertEqual(set(once), {504}, "each ends as its drive not answering")
        self.assertTrue(wait_until(lambda: len(media) == STUCK_PER_SCHEME, ERROR_LIMIT, 0.2),
                        "every stuck file's media request was answered")
        self.assertEqual(set(media), {504}, "each ends as its drive not answering")
        self.assertTrue(stopped(self.mount.daemon.pid))


if __name__ == "__main__":
    stuck_mount_test.main(__file__)
