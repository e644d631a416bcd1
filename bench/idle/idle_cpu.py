#!/usr/bin/python3
"""The processor time the idle program takes, with its main window and a picture's preview open, and
nothing happening: the program and every process it started (its page, network and helper
processes) over a minute, as a share of one processor. Beside it, a bare WebKitGTK window
(bench_bare_window) idle over the same span on the same display: the floor GTK and WebKit set on
this machine whatever runs in them.

Usage: idle_cpu.py BUILD_DIR [seconds, default 60]"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import Program, cpu_seconds, descendants, name_of, process_below, wait_until  # noqa: E402
from pictures import png  # noqa: E402


def share(root, seconds):
    """The share of one processor the process `root` and its descendants used over `seconds`, and
    each process's own share by name."""
    before = {pid: cpu_seconds(pid) for pid in [root] + descendants(root)}
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    each = {}
    for pid in [root] + descendants(root):
        if pid in before:
            key = "%s %d" % (name_of(pid) or "?", pid)
            each[key] = (cpu_seconds(pid) - before[pid]) / elapsed
    return sum(each.values()), len(each), each


def main():
    build = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    print(subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    with Program(os.path.join(build, "app", "brisklet")) as program:
        pid = wait_until(lambda: process_below(os.getpid(), "brisklet"), timeout=60)
        documents = os.path.join(program.root, "Documents")
        os.makedirs(documents)
        picture = os.path.join(documents, "idle.png")
        png(picture, 0x33AA77, padding=1_100_000)
        program.show_by_scan("home", "idle.png")
        program.invoke("peek_open", {"path": picture, "caller": "main"}, timeout=120)
        time.sleep(10)  # the preview drawn, the scan's work over
        used, count, each = share(pid, seconds)
        print("program, main window and a preview open, idle: %.3f %% of a processor over %.0f s (%d processes)"
              % (100 * used, seconds, count))
        for key, part in sorted(each.items(), key=lambda item: -item[1]):
            print("  %-32s %.3f %%" % (key, 100 * part))
        bare = os.path.join(build, "bench", "startup", "bench_bare_window")
        if os.path.exists(bare):
            peer = subprocess.Popen([bare], env=program.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                time.sleep(10)
                used, count, _ = share(peer.pid, seconds)
                print("bare WebKitGTK window, idle: %.3f %% of a processor over %.0f s (%d processes)"
                      % (100 * used, seconds, count))
            finally:
                peer.kill()
                peer.wait()
    print(subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())


if __name__ == "__main__":
    main()
