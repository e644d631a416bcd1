#!/usr/bin/python3
"""The longest page round trip (a bridge call from the page to the program and back) while a person
uses every page of the real program, with an NTFS mount at ~/Dropbox whose ntfs-3g daemon is
stopped (a hung FUSE or network mount).

While the steps below run, the main window's page calls `peek_current` (answered on the main
loop) again as soon as each answer comes; every call crosses the main loop (the message in, the
reply out), so the longest round trip bounds the longest time the main loop stood still. A second
loop does the same with `app_info`, answered by the host worker: how long a page call waits there.
Before the steps, once: a 24 MiB file on the drive fetched whole by the page, the daemon stopped
in the middle of the answer, and 200 more requests spread over that file and eight other files of
the drive; they stay stuck while the steps run. Then trash, open and reveal of each of those files
(all at once, as a person clicking through the list would), and in every round: the drive
answering for a second (so that the round's first question about it is asked afresh), the Disk
tab and its drive chips, a scan of the stopped drive and of the home folder, content searches
everywhere and in the home folder, the Security panes, the Ling and Settings tabs, a preview of a
file on the drive and of one in the home folder. The report gives, per action, the longest round
trip and the 99th percentile of each loop with the machine's load, and ends with the longest page
round trip beside the target of 250 ms.

Root (it mounts in a mount namespace of its own). Usage: page_stall.py PROGRAM [rounds, default 3]
With NICE=-10 (say) the program, its display and its driver run at that niceness: on a machine
busy with other work, the figures then show the program's own waits rather than its turn for a
processor. With FUTEX_TRACE=FOLDER (and perf installed) every lock wait of the main thread and
every wake of a waiter by another thread of the program are recorded with their stacks into
FOLDER, beside each step's start, and so is every hold of the program's memory map lock for
writing; futex_waits.py FOLDER then names each wait's lock and who held it.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "support"))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "app", "program"))
from program_driver import BridgeError, DriverError, Program, descendants, wait_until  # noqa: E402
from stuck_mount_test import StoppedNtfsMount, program_pid  # noqa: E402
from answer_stuck_mount_test import ELSEWHERE, IMAGE_MIB, START, MANY, STUCK_FILES, Bursts, asset_url, big_data  # noqa: E402

# The longest round trip a page call may take beside the stopped drive.
TARGET_MS = 250

START_PINGS = """
const w = window;
w.__stall = { stop: false, step: '', loops: {} };
const s = w.__stall;
for (const command of ['peek_current', 'app_info']) {
  const loop = { max: 0, at: '', calls: 0, steps: {} };  // steps: every round trip of each step
  s.loops[command] = loop;
  (async () => {
    while (!s.stop) {
      const t0 = performance.now();
      try { await w.__brisklet.invoke(command); } catch (e) {}
      const dt = performance.now() - t0;
      loop.calls += 1;
      (loop.steps[s.step] = loop.steps[s.step] || []).push(Math.round(dt * 10) / 10);
      if (dt > loop.max) { loop.max = dt; loop.at = s.step; }
    }
  })();
}
return true;
"""


# Fires one node action of the disk module for every node at once; each answer is kept.
NODE_ACTIONS = """
const [method, nodes] = arguments;
window.__actions = [];
for (const node of nodes)
  window.__brisklet.invoke('module_call', { id: 'disk.usage', method, args: { node } }).then(
    (value) => window.__actions.push({ value }), (error) => window.__actions.push({ error }));
return true;
"""


def program_state(pid):
    """Whether the program still runs and, when it does, every thread's stack."""
    if pid is None or not os.path.exists("/proc/%d" % pid):
        return "ended"
    if shutil.which("gdb") is None:
        return "running"
    try:
        stacks = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"],
                                capture_output=True, text=True, timeout=300)
    except subprocess.TimeoutExpired:
        return "running; gdb did not read its threads within 300 s"
    return "running; its threads:\n" + stacks.stdout


def task_state(pid, tid):
    """The thread's state letter, where it sleeps in the kernel, and its time on a run queue (ns)."""
    base = "/proc/%d/task/%d/" % (pid, tid)
    with open(base + "stat") as f:
        state = f.read().rsplit(")", 1)[1].split()[0]
    with open(base + "wchan") as f:
        wchan = f.read().strip()
    with open(base + "schedstat") as f:
        queued = int(f.read().split()[1])
    return state, wchan, queued


class ThreadWatch:
    """Samples the program's main thread, its host worker and the web processes' main threads
    every few ms, by step: the longest time the main thread stood on a lock (futex) or on the file
    system (state D) without a break, and each one's time waiting for a processor (run queue) per
    second, which tells a wait in the program from a machine with too much to do. A wait of the
    main thread on a lock or in the kernel longer than STACK_AFTER_MS has the program's stacks
    taken (a few times a run) into a file: the kernel's stack of the main thread, and with
    STACKS=1 (or STACKS=<a step's name>, for that step only) every thread's stack by gdb."""

    STACK_AFTER_MS = 40
    STACKS = 6

    def __init__(self, pid, current):
        self.pid = pid
        self.unwatched = pid is None
        self.current = current
        self.done = threading.Event()
        self.waits = {}     # step -> longest main-thread wait (ms) by kind
        self.queued = {}    # step -> {thread: [queued ns, seconds sampled]}
        self.stacks = []
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def threads(self):
        found = {"main loop": (self.pid, self.pid)}
        for tid in sorted(os.listdir("/proc/%d/task" % self.pid), key=int):
            try:
                with open("/proc/%d/task/%s/comm" % (self.pid, tid)) as f:
                    if f.read().strip() == "host" and "host worker" not in found:
                        found["host worker"] = (self.pid, int(tid))
            except OSError:
                pass  # a thread that ended meanwhile
        for child in descendants(self.pid):
            try:
                with open("/proc/%d/comm" % child) as f:
                    if f.read().strip().startswith("WebKitWebProces"):
                        found["web process %d" % child] = (child, child)
            except OSError:
                pass
        return found

    def run(self):
        if self.unwatched:
            return
        watched = self.threads()
        last = {}
        began = None   # (kind, time) of the main thread's current wait
        stacked = False
        tick = time.monotonic()
        while not self.done.is_set():
            now = time.monotonic()
            if now - tick > 2:
                try:
                    watched, tick = self.threads(), now
                except OSError:
                    break  # the program ended
            step_name = self.current[0]
            for name, (pid, tid) in list(watched.items()):
                try:
                    state, wchan, queued = task_state(pid, tid)
                except (OSError, IndexError, ValueError):
                    continue
                before = last.get((name, tid))
                last[(name, tid)] = (now, queued, step_name)
                if before and before[2] == step_name:
                    row = self.queued.setdefault(step_name, {}).setdefault(name.split(" ")[0] + " " + name.split(" ")[1], [0, 0.0])
                    row[0] += queued - before[1]
                    row[1] += now - before[0]
                if name != "main loop":
                    continue
                kind = "kernel wait" if state == "D" else "lock" if wchan.startswith("futex") else None
                if kind and (began is None or began[0] != kind):
                    began, stacked = (kind, now), False
                elif kind is None and began:
                    waits = self.waits.setdefault(step_name, {})
                    waits[began[0]] = max(waits.get(began[0], 0), (now - began[1]) * 1000)
                    began = None
                if began and not stacked and (now - began[1]) * 1000 > self.STACK_AFTER_MS and len(self.stacks) < self.STACKS:
                    # The kernel's stack at once (the wait may be over before gdb is in), then every thread's.
                    stacked = True
                    try:
                        with open("/proc/%d/task/%d/stack" % (pid, tid)) as f:
                            kernel = f.read()
                    except OSError as error:
                        kernel = str(error)
                    # gdb stops the whole program while it reads the stacks (for minutes on a
                    # loaded machine): only when asked for.
                    asked = os.environ.get("STACKS", "")
                    threads = program_state(self.pid) if asked == "1" or asked == step_name else ""
                    self.stacks.append((step_name, began[0], "main thread in the kernel (%s):\n%s\n%s" % (
                        wchan, kernel, threads)))
            time.sleep(0.005)

    def stop(self):
        self.done.set()
        self.thread.join()


def outcome(answer):
    """An action's answer in short: "done", or its error's key."""
    error = answer.get("error")
    if error is None:
        return "done"
    return error.get("key", json.dumps(error)) if isinstance(error, dict) else str(error)


# The machine's load (1 minute average) each time a step began, by step.
LOADS = {}


def load_now():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def step(program, name, current=None):
    if current is not None:
        current[0] = name
    if os.environ.get("FUTEX_TRACE"):
        # When each step began, on the clock of the trace's times (perf record -k mono).
        with open(os.path.join(os.environ["FUTEX_TRACE"], "steps.txt"), "a") as log:
            log.write("%.6f %s\n" % (time.monotonic(), name))
    LOADS.setdefault(name, []).append(load_now())
    program.script("window.__stall.step = arguments[0]; return true;", name)


def call(program, command, args=None):
    try:
        return program.invoke(command, args, timeout=60)
    except BridgeError as error:
        return error.value
    except TimeoutError:
        return "timeout"


def module(program, ident, method, args=None):
    return call(program, "module_call", {"id": ident, "method": method, "args": args or {}})


class FutexTrace:
    """perf recording, into FUTEX_TRACE, the main thread's futex calls (main.data), every wake of
    a waiter by any thread of the program (wakes.data) and every hold of a memory map's lock for
    writing (mmap.data), with their stacks."""

    FUTEX_WAKE_PRIVATE = 129

    def __init__(self, pid):
        self.folder = os.environ.get("FUTEX_TRACE")
        self.records = []
        if not self.folder or pid is None or shutil.which("perf") is None:
            return
        os.makedirs(self.folder, exist_ok=True)
        with open(os.path.join(self.folder, "steps.txt"), "w"):
            pass
        base = ["perf", "record", "-q", "-k", "mono", "-e", "syscalls:sys_enter_futex"]
        self.start(base + ["-e", "syscalls:sys_exit_futex", "--call-graph", "dwarf,16384", "-t", str(pid),
                           "-o", os.path.join(self.folder, "main.data")])
        self.start(base + ["--filter", "op == %d" % self.FUTEX_WAKE_PRIVATE, "--call-graph", "dwarf,8192",
                           "-p", str(pid), "-o", os.path.join(self.folder, "wakes.data")])
        # Who holds the memory map's lock for writing (a wait there is the main thread's state D).
        self.start(["perf", "record", "-q", "-k", "mono", "-e", "mmap_lock:mmap_lock_acquire_returned",
                    "--filter", "write == 1", "-e", "mmap_lock:mmap_lock_released", "--filter", "write == 1",
                    "--call-graph", "dwarf,8192", "-p", str(pid), "-o", os.path.join(self.folder, "mmap.data")])

    def start(self, command):
        # A thread that ends while perf attaches to every thread makes it give up: tried again.
        for _ in range(5):
            record = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                record.wait(timeout=2)
            except subprocess.TimeoutExpired:
                self.records.append(record)
                return
        print("perf did not record: %s" % " ".join(command))

    def stop(self):
        for record in self.records:
            record.send_signal(signal.SIGINT)
        for record in self.records:
            record.wait()


def click(program, selector):
    program.script("const e = document.querySelector(arguments[0]); if (e) e.click(); return !!e;", selector)


def run(program_path, rounds):
    program = Program(program_path, window_manager=True)
    mount = None
    try:
        with open(os.path.join(program.data, "config.toml"), "w") as config:
            config.write('schema_version = 1\nmode = "companion"\nnotice_version = 10\n')
        home = program.root
        os.makedirs(os.path.join(home, "Documents"), exist_ok=True)
        for i in range(200):
            with open(os.path.join(home, "Documents", "note%03d.txt" % i), "w") as f:
                f.write("quarterly report %d\n" % i * 20)
        stuck = os.path.join(home, "Dropbox")
        # The large file is in the image before the mount, so none of it is in the page cache.
        data = big_data()
        others = ["stuck%d.bin" % n for n in range(STUCK_FILES)]
        mount = StoppedNtfsMount(home, stuck, fill=[("big.bin", data)] + [(name, data[n:n + ELSEWHERE]) for n, name in enumerate(others)],
                                 image_mib=IMAGE_MIB + 16)
        # The drive answers while a file on it is shown by a scan, then stops: the preview must not
        # read it on the main loop.
        os.kill(mount.daemon.pid, signal.SIGCONT)
        with open(os.path.join(stuck, "a.txt"), "w") as f:
            f.write("quarterly report\n" * 100000)
        program.start()
        pid = program_pid(program)
        targets = module(program, "disk.usage", "targets")
        rows = {row["root"]: row for row in targets} if isinstance(targets, list) else {}
        if stuck in rows:
            # One scan: a new one would end the large file's admission. a.txt is shown last.
            big = program.show_by_scan(rows[stuck]["id"], "big.bin")
            call(program, "allow_preview", {"path": big})
            large = module(program, "disk.usage", "large_files")
            stuck_urls = []
            stuck_nodes = [r["id"] for r in large if os.path.basename(r["path"]) == "big.bin"]
            for name in others:
                node = [r["id"] for r in large if os.path.basename(r["path"]) == name]
                if not node:
                    raise RuntimeError("%s is not among the large files: %s" % (name, large))
                stuck_nodes.append(node[0])
                path = module(program, "disk.usage", "preview", {"node": node[0]})["path"]
                call(program, "allow_preview", {"path": path})
                stuck_urls.append(asset_url(path))
            shown = [r["id"] for r in large if r["path"].endswith("a.txt")]
            module(program, "disk.usage", "preview", {"node": shown[0]})
        os.kill(mount.daemon.pid, signal.SIGSTOP)
        program.script(START_PINGS)
        trace = FutexTrace(pid)  # (perf ends by itself with the program)
        current = ["start"]
        step(program, "start", current)
        watch = ThreadWatch(pid, current)
        try:
            if stuck in rows:
                step(program, "stream stops mid-answer", current)
                bursts = Bursts(mount.daemon.pid)
                try:
                    program.script(START, asset_url(big))
                    wait_until(lambda: program.script("return window.__big;"), 30, 0.02)
                finally:
                    bursts.stop()
                program.script("window.__bigResponse && window.__bigResponse.arrayBuffer().catch(() => {});")
                step(program, "200 stuck requests", current)
                program.script(MANY, [asset_url(big)] + stuck_urls, 200)
                time.sleep(12)
                # Each action asks the drive first; the stopped drive is reported as not answering.
                for method in ("trash", "open", "reveal"):
                    step(program, method, current)
                    program.script(NODE_ACTIONS, method, stuck_nodes)
                    answers = wait_until(lambda: len(program.script("return window.__actions;")) == len(stuck_nodes)
                                         and program.script("return window.__actions;"), 120, 0.1)
                    print("%s of %d files of the stopped drive: %s" % (
                        method, len(stuck_nodes), ", ".join(sorted({outcome(a) for a in answers})) if answers
                        else "not all answered within 120 s"))
            for _ in range(rounds):
                # The drive answers for a moment and stops again, as a flaky network drive does:
                # the questions still out about it come back, and the next one asks afresh.
                step(program, "drive answers a moment", current)
                os.kill(mount.daemon.pid, signal.SIGCONT)
                time.sleep(1)
                os.kill(mount.daemon.pid, signal.SIGSTOP)
                step(program, "disk tab", current)
                click(program, "#tab-disk")
                for row in rows.values():
                    click(program, '.target-chip[data-target="%s"]' % row["id"])
                    time.sleep(0.3)
                step(program, "scan stopped drive", current)
                if stuck in rows:
                    module(program, "disk.usage", "start_scan", {"target": rows[stuck]["id"]})
                    time.sleep(3)
                    module(program, "disk.usage", "cancel_scan")
                step(program, "scan home", current)
                home_row = next((r for r in rows.values() if r["root"] == home), None)
                if home_row:
                    module(program, "disk.usage", "start_scan", {"target": home_row["id"]})
                    time.sleep(3)
                    module(program, "disk.usage", "cancel_scan")
                step(program, "search tab", current)
                click(program, "#tab-search")
                for scope in ("all", "home"):
                    step(program, "content search " + scope, current)
                    module(program, "search.files", "search", {"query": "report", "contents": True, "scope": scope})
                    time.sleep(4)
                    module(program, "search.files", "stop_reading")
                step(program, "security tab", current)
                click(program, "#tab-security")
                for pane in program.script(
                        "return [...document.querySelectorAll('button[data-pane]')]"
                        ".map(b => b.dataset.pane);") or []:
                    click(program, 'button[data-pane="%s"]' % pane)
                    time.sleep(0.5)
                time.sleep(1)
                step(program, "ling tab", current)
                click(program, "#tab-ling")
                time.sleep(1)
                step(program, "settings tab", current)
                click(program, "#tab-settings")
                time.sleep(1)
                # The stopped drive's file was shown by its scan; the home file is shown by a search.
                for name, path, searched in (("preview on stopped drive", os.path.join(stuck, "a.txt"), False),
                                             ("preview in home", os.path.join(home, "Documents", "note001.txt"), True)):
                    step(program, name, current)
                    if searched:
                        # Previewed as the search page does, once a search has shown the file: the
                        # content searches above may have stopped before they read it.
                        module(program, "search.files", "search", {"query": "report", "contents": True, "scope": "home"})
                        wait_until(lambda: module(program, "search.files", "check_shown", {"path": path}) == {}, 60, 0.1)
                        module(program, "search.files", "stop_reading")
                    answer = call(program, "peek_open", {"path": path, "caller": "main"})
                    if answer is not None:
                        print("%s: %s" % (name, json.dumps(answer)))
                    time.sleep(2)
                    call(program, "peek_close")
                    time.sleep(0.5)
                step(program, "idle", current)
                time.sleep(1)
        except (DriverError, TimeoutError) as error:
            # WebDriver gives up on a window whose main loop does not answer, or does not answer;
            # whether the program still runs, and where its threads wait, tells a hang from a crash.
            return {"frozen": current[0], "error": str(error), "program": program_state(pid),
                    "driver log": program.driver_log()[-4000:]}
        finally:
            watch.stop()
            trace.stop()
        state = program.script("window.__stall.stop = true; return window.__stall;")
        state["watch"] = watch
        return state
    finally:
        if mount:
            mount.close()
        program.close()


def percentile(ordered, p):
    """The nearest-rank percentile of an ordered list."""
    return ordered[max(0, -(-len(ordered) * p // 100) - 1)]


def main():
    if os.environ.get("BRISKLET_STALL_NAMESPACE") != "1":
        if os.geteuid() != 0 or shutil.which("ntfs-3g") is None:
            print("needs root and ntfs-3g")
            return 2
        os.environ["BRISKLET_STALL_NAMESPACE"] = "1"
        os.execvp("unshare", ["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv)
    if os.environ.get("NICE"):
        os.nice(int(os.environ["NICE"]))
    program_path = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    load_before = load_now()
    start = time.monotonic()
    state = run(program_path, rounds)
    if "frozen" in state:
        print("the main loop stopped answering during: %s (%s)" % (state["frozen"], state["error"]))
        print("the program: %s" % state["program"])
        print("WebKitWebDriver's log ends:\n%s" % state["driver log"])
        return 1
    print("%.0f s, load %.2f -> %.2f (cores: %d), niceness %d" % (time.monotonic() - start, load_before, load_now(),
                                                                  os.cpu_count(), os.nice(0)))
    loops = [("peek_current", "main loop"), ("app_info", "host worker")]
    print("round trips in ms, by action: the longest and the 99th percentile of each loop; load at the action's starts")
    print("| %-26s | %s | %-10s |" % ("action", " | ".join("%s longest | p99 | calls" % name for _, name in loops), "load"))
    steps = [name for name in LOADS if any(name in state["loops"][c]["steps"] for c, _ in loops)]
    for name in steps:
        cells = []
        for command, _ in loops:
            trips = sorted(state["loops"][command]["steps"].get(name, []))
            cells.append("%7.1f | %6.1f | %5d" % (trips[-1], percentile(trips, 99), len(trips)) if trips else "-")
        loads = LOADS[name]
        print("| %-26s | %s | %-10s |" % (name, " | ".join(cells), "%.0f-%.0f" % (min(loads), max(loads))))
    watch = state["watch"]
    print("what the threads waited on, by action: the main thread's longest unbroken wait on a lock and in the kernel")
    print("(state D: the file system, a memory map; ms), and each thread's time waiting for a processor (ms per second)")
    kinds = ("main loop", "host worker", "web process")
    print("| %-26s | lock | kernel wait | %s |" % ("action", " | ".join("%s queued" % k for k in kinds)))
    for name in steps:
        waits = watch.waits.get(name, {})
        queued = watch.queued.get(name, {})
        cells = ["%5.0f" % (queued[k][0] / 1e6 / queued[k][1]) if k in queued and queued[k][1] > 0 else "-" for k in kinds]
        print("| %-26s | %4.0f | %11.0f | %s |" % (name, waits.get("lock", 0), waits.get("kernel wait", 0), " | ".join(cells)))
    for name, kind, stacks in watch.stacks:
        with tempfile.NamedTemporaryFile("w", prefix="page-stall-stacks-", suffix=".txt", delete=False) as f:
            f.write(stacks)
        print("the main thread waited on a %s over %d ms during %s: stacks in %s" % (kind, watch.STACK_AFTER_MS, name, f.name))
    longest = max(max(trips) for loop in state["loops"].values() for trips in loop["steps"].values())
    print("longest page round trip: %.1f ms (target under %d ms): %s"
          % (longest, TARGET_MS, "met" if longest < TARGET_MS else "missed"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
