#!/usr/bin/python3
"""The processor time the idle program takes, with its main window and a picture's preview open, and
nothing happening. The program starts past its first-run view, in the mode without the desktop pet,
so the figure is of the same windows whatever view a first run would leave open. The program and
every process it started (its page, network and helper processes, and those that came and went)
over a minute, as a share of one processor, with each busy thread's share and how often each of the
program's own threads was put on a processor. Beside it, bare WebKitGTK windows (bench_bare_window)
idle over the same span on the same display: the floor GTK and WebKit set on this machine whatever
runs in them, with one window, with two (the program's main window and preview), and with two and
the engine's memory monitor off as the program runs it. The machine's load is printed before and
after.

Usage: idle_cpu.py BUILD_DIR [seconds, default 60]"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import Program, descendants, name_of, process_below, wait_until  # noqa: E402
from pictures import png  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
SETTLE = 45.0  # seconds after the program's start before the span begins
# Past the first-run view, in the mode without the desktop pet: the main window shows its own page.
PAST_FIRST_RUN = 'schema_version = 1\nmode = "pro"\nnotice_version = 10\n'


def tree(pid):
    return [pid] + descendants(pid)


def ticks(pids, children=True):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(") ", 1)[1].split()
            # utime, stime, and the time of the children it has waited for (a package query, a
            # helper that came and went within the span)
            total += int(fields[11]) + int(fields[12])
            if children:
                total += int(fields[13]) + int(fields[14])
        except (OSError, IndexError):
            pass
    return total


def thread_times(pid, field=0):
    """Each thread's processor time in nanoseconds (schedstat: finer than the stat ticks), or with
    `field` 2 the times it was put on a processor, by "process/thread tid" name."""
    found = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                ran = int(f.read().split()[field])
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
        except (OSError, ValueError, IndexError):
            continue
        found["%s/%s %s" % (name_of(pid), name, tid)] = ran
    return found


def share(root, seconds):
    """The share of one processor the process `root` and its descendants used over `seconds`, each
    process's own share by name, each thread's, and the share of children that ended within it."""
    pids = tree(root)
    before = {pid: ticks([pid]) for pid in pids}
    own_before = {pid: ticks([pid], children=False) for pid in pids}
    threads_before = {}
    for pid in pids:
        threads_before.update(thread_times(pid))
    wakes_before = thread_times(root, field=2)
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    wakes = {name: (count - wakes_before[name]) / elapsed * 60
             for name, count in thread_times(root, field=2).items() if name in wakes_before}
    each, threads, gone = {}, {}, 0.0
    for pid in tree(root):
        if pid in before:
            key = "%s %d" % (name_of(pid), pid)
            each[key] = (ticks([pid]) - before[pid]) / TICKS / elapsed
            gone += each[key] - (ticks([pid], children=False) - own_before[pid]) / TICKS / elapsed
            for name, ran in thread_times(pid).items():
                if name in threads_before:
                    threads[name] = (ran - threads_before[name]) / 1e9 / elapsed
    return sum(each.values()), len(each), each, threads, gone, wakes


def print_each(each, gone):
    for key, part in sorted(each.items(), key=lambda item: -item[1]):
        print("  %-32s %.3f %%" % (key, 100 * part))
    if gone > 0:
        print("  (of which children that ended within the span: %.3f %%)" % (100 * gone))


def print_fine(threads):
    # The processes' times above come in whole clock ticks (a tick is 0.017 % of a minute); the
    # threads' own clocks count nanoseconds, but not threads that ended within the span.
    print("  by the threads' own clocks: %.4f %% of a processor" % (100 * sum(threads.values())))


def print_wakes(wakes, least=1.0):
    busy = sorted(((count, name) for name, count in wakes.items() if count >= least), reverse=True)
    if busy:
        print("  the program's own threads, times on a processor a minute:")
    for count, name in busy:
        print("    %-40s %.0f" % (name, count))


def print_threads(threads, least=0.0002):
    busy = sorted(((part, name) for name, part in threads.items() if part >= least), reverse=True)
    if busy:
        print("  threads at %.2f %% or more:" % (100 * least))
    for part, name in busy:
        print("    %-40s %.3f %%" % (name, 100 * part))


def main():
    build = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    print(subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    program = Program(os.path.join(build, "app", "brisklet"))
    with open(os.path.join(program.data, "config.toml"), "w") as config:
        config.write(PAST_FIRST_RUN)
    with program:
        pid = wait_until(lambda: process_below(os.getpid(), "brisklet"), timeout=60)
        started = time.monotonic()
        documents = os.path.join(program.root, "Documents")
        os.makedirs(documents)
        picture = os.path.join(documents, "idle.png")
        png(picture, 0x33AA77, padding=1_100_000)
        program.show_by_scan("home", "idle.png")
        program.invoke("peek_open", {"path": picture, "caller": "main"}, timeout=120)
        # The preview drawn, the scan's work over, and the checks the program makes once after
        # its start (the first look at what starts on its own comes 20 s in) done.
        time.sleep(max(10.0, SETTLE - (time.monotonic() - started)))
        used, count, each, threads, gone, wakes = share(pid, seconds)
        print("program, main window and a preview open, idle: %.3f %% of a processor over %.0f s (%d processes)"
              % (100 * used, seconds, count))
        print_fine(threads)
        print_each(each, gone)
        print_threads(threads)
        print_wakes(wakes)
        bare = os.path.join(build, "bench", "startup", "bench_bare_window")
        if os.path.exists(bare):
            # The engine as it comes, one window and two (as the program's main window and
            # preview), then two with the engine's memory monitor off, as the program runs it.
            floors = [("bare WebKitGTK window", ["1"], {}),
                      ("bare WebKitGTK, two windows", ["2"], {}),
                      ("bare WebKitGTK, two windows, engine's memory monitor off", ["2"],
                       {"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR": "1"})]
            for title, args, extra in floors:
                env = dict(program.env)
                env.update(extra)
                peer = subprocess.Popen([bare] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    time.sleep(10)
                    floor, count, each, threads, gone, _ = share(peer.pid, seconds)
                    print("%s, idle: %.3f %% of a processor over %.0f s (%d processes)"
                          % (title, 100 * floor, seconds, count))
                    print_fine(threads)
                    print_each(each, gone)
                    print_threads(threads)
                    if floor > 0:
                        print("  ratio, program to this: %.2f; program less this: %+.3f %% of a processor"
                              % (used / floor, 100 * (used - floor)))
                finally:
                    peer.kill()
                    peer.wait()
    print(subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())


if __name__ == "__main__":
    main()
