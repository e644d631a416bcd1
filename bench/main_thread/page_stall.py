#!/usr/bin/python3
"""The main loop's longest stall while a person uses every page of the real program, with an NTFS
mount at ~/Dropbox whose ntfs-3g daemon is stopped (a hung FUSE or network mount).

While the steps below run, the main window's page calls `peek_current` (answered on the main
loop) again as soon as each answer comes; every call crosses the main loop (the message in, the
reply out), so the longest round trip bounds the longest time the main loop stood still. A second
loop does the same with `app_info`, answered by the host worker: how long a page call waits there. Steps: the Disk tab and its drive
chips, a scan of the stopped drive and of the home folder, content searches everywhere and on
the drive, the Security panes, the Ling and Settings tabs, a preview of a file on the drive and
of one in the home folder. Before them, once: a 24 MiB file on the drive fetched whole by the page,
the daemon stopped in the middle of the answer, and 200 more requests spread over that file and
eight other files of the drive; they stay stuck while the steps run. The report ends with the
longest page round trip beside the target of 250 ms.

Root (it mounts in a mount namespace of its own). Usage: page_stall.py PROGRAM [rounds, default 3]
"""
import json
import os
import shutil
import signal
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "support"))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "app", "program"))
from program_driver import BridgeError, DriverError, Program, wait_until  # noqa: E402
from stuck_mount_test import StoppedNtfsMount  # noqa: E402
from answer_stuck_mount_test import ELSEWHERE, IMAGE_MIB, START, MANY, STUCK_FILES, Bursts, asset_url, big_data  # noqa: E402

# The longest round trip a page call may take beside the stopped drive.
TARGET_MS = 250

START_PINGS = """
const w = window;
w.__stall = { stop: false, step: '', loops: {} };
const s = w.__stall;
for (const command of ['peek_current', 'app_info']) {
  const loop = { max: 0, at: '', calls: 0, steps: {} };
  s.loops[command] = loop;
  (async () => {
    while (!s.stop) {
      const t0 = performance.now();
      try { await w.__brisklet.invoke(command); } catch (e) {}
      const dt = performance.now() - t0;
      loop.calls += 1;
      loop.steps[s.step] = Math.max(loop.steps[s.step] || 0, dt);
      if (dt > loop.max) { loop.max = dt; loop.at = s.step; }
    }
  })();
}
return true;
"""


def step(program, name, current=None):
    if current is not None:
        current[0] = name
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
        targets = module(program, "disk.usage", "targets")
        rows = {row["root"]: row for row in targets} if isinstance(targets, list) else {}
        if stuck in rows:
            # One scan: a new one would end the large file's admission. a.txt is shown last.
            big = program.show_by_scan(rows[stuck]["id"], "big.bin")
            call(program, "allow_preview", {"path": big})
            large = module(program, "disk.usage", "large_files")
            stuck_urls = []
            for name in others:
                node = [r["id"] for r in large if os.path.basename(r["path"]) == name]
                if not node:
                    raise RuntimeError("%s is not among the large files: %s" % (name, large))
                path = module(program, "disk.usage", "preview", {"node": node[0]})["path"]
                call(program, "allow_preview", {"path": path})
                stuck_urls.append(asset_url(path))
            shown = [r["id"] for r in large if r["path"].endswith("a.txt")]
            module(program, "disk.usage", "preview", {"node": shown[0]})
        os.kill(mount.daemon.pid, signal.SIGSTOP)
        program.script(START_PINGS)
        current = ["start"]
        step(program, "start", current)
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
                program.script(MANY, [asset_url(big)] + stuck_urls, 200)
                time.sleep(12)
            for _ in range(rounds):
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
                for name, path in (("preview on stopped drive", os.path.join(stuck, "a.txt")),
                                   ("preview in home", os.path.join(home, "Documents", "note001.txt"))):
                    step(program, name, current)
                    answer = call(program, "peek_open", {"path": path, "caller": "main"})
                    if answer is not None:
                        print("%s: %s" % (name, json.dumps(answer)))
                    time.sleep(2)
                    call(program, "peek_close")
                    time.sleep(0.5)
                step(program, "idle", current)
                time.sleep(1)
        except (DriverError, TimeoutError) as error:
            # WebDriver gives up on a window whose main loop does not answer, or does not answer.
            return {"frozen": current[0], "error": str(error)}
        state = program.script("window.__stall.stop = true; return window.__stall;")
        return state
    finally:
        if mount:
            mount.close()
        program.close()


def main():
    if os.environ.get("BRISKLET_STALL_NAMESPACE") != "1":
        if os.geteuid() != 0 or shutil.which("ntfs-3g") is None:
            print("needs root and ntfs-3g")
            return 2
        os.environ["BRISKLET_STALL_NAMESPACE"] = "1"
        os.execvp("unshare", ["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv)
    program_path = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    with open("/proc/loadavg") as f:
        load_before = f.read().split()[0]
    start = time.monotonic()
    state = run(program_path, rounds)
    if "frozen" in state:
        print("the main loop stopped answering during: %s (%s)" % (state["frozen"], state["error"]))
        return 1
    with open("/proc/loadavg") as f:
        load_after = f.read().split()[0]
    print("%.0f s, load %s -> %s" % (time.monotonic() - start, load_before, load_after))
    names = {"peek_current": "main loop (a command answered on it)",
             "app_info": "page call through the host worker"}
    for command, loop in state["loops"].items():
        print("%s: longest %.1f ms (during: %s), %d calls" % (names[command], loop["max"], loop["at"], loop["calls"]))
        for name, ms in sorted(loop["steps"].items(), key=lambda kv: -kv[1]):
            print("  %-28s %8.1f ms" % (name, ms))
    longest = max(loop["max"] for loop in state["loops"].values())
    print("longest page round trip: %.1f ms (target under %d ms): %s"
          % (longest, TARGET_MS, "met" if longest < TARGET_MS else "missed"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
