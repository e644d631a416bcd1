#!/usr/bin/python3
"""Names the locks the program's main thread waited on during a page_stall.py run with
FUTEX_TRACE=FOLDER: each wait of the main thread on a futex at least MIN ms long (default 15),
by step, with its own stack, when another thread of the program released it (the wake) and that
thread's stack, and the time the main thread then took to run again (its turn for a processor).
Waits of the same stack are grouped, the longest first. Then every hold of the program's memory
map lock for writing at least MIN ms long, with the holder's stack: while one lasts, the main
thread waits in the kernel (state D) as soon as it maps or returns memory.

Usage: futex_waits.py FOLDER [MIN ms]
"""
import collections
import os
import re
import subprocess
import sys

WAITS = (0, 9)  # FUTEX_WAIT, FUTEX_WAIT_BITSET (the private flag masked off)
EVENT = re.compile(r"\s*(\d+)\s+([\d.]+):\s+(\S+):\s*(.*)")
FRAMES = 14


def perf_script(data, fields, times=None, tid=None):
    command = ["perf", "script", "-i", data, "-F", fields]
    if times:
        command += ["--time", " ".join("%.6f,%.6f" % (t - 0.000001, t + 0.000001) for t in times)]
    if tid:
        command += ["--tid", ",".join(str(t) for t in tid)]
    out = subprocess.run(command, capture_output=True, text=True).stdout
    return out


def stacks(text):
    """(tid, time) -> the stack's frames, of every event of a perf script output with ip,sym."""
    found = {}
    for block in text.split("\n\n"):
        lines = [line for line in block.split("\n") if line.strip()]
        if not lines:
            continue
        head = EVENT.match(lines[0])
        if not head:
            continue
        frames = [re.sub(r"^\s*[0-9a-f]+\s+", "", line).strip() for line in lines[1:]]
        found[(int(head.group(1)), round(float(head.group(2)), 6))] = frames
    return found


def mmap_holds(folder, main_tid, least, step_at):
    data = os.path.join(folder, "mmap.data")
    if not os.path.exists(data):
        return
    event = re.compile(r"\s*(.+?)\s+(\d+)\s+([\d.]+):\s+mmap_lock:(\S+):.*?mm=(0x[0-9a-f]+)")
    rows = [m.groups() for m in map(event.match, perf_script(data, "comm,tid,time,event,trace").splitlines()) if m]
    own = {mm for _, tid, _, _, mm in rows if int(tid) == main_tid}
    taken, holds = {}, []
    for comm, tid, at, kind, mm in rows:
        if mm not in own:
            continue  # another process (a web process) started by the program
        if kind == "mmap_lock_acquire_returned":
            taken[tid] = float(at)
        elif tid in taken:
            began = taken.pop(tid)
            if (float(at) - began) * 1000 >= least:
                holds.append((began, float(at), int(tid), comm))
    print("=== %d holds of the program's memory map lock for writing of %.0f ms or more" % (len(holds), least))
    if not holds:
        return
    found = stacks(perf_script(data, "tid,time,event,ip,sym", [h[0] for h in holds], sorted({h[2] for h in holds})))
    for began, ended, tid, comm in sorted(holds, key=lambda h: h[0] - h[1]):
        print("  %.0f ms during %s, by thread %d (%s):" % ((ended - began) * 1000, step_at(began), tid, comm))
        print("\n".join("      " + f for f in found.get((tid, round(began, 6)), ["(stack lost)"])[:FRAMES + 6]))


def main():
    folder = sys.argv[1]
    least = float(sys.argv[2]) if len(sys.argv) > 2 else 15.0
    main_data, wakes_data = os.path.join(folder, "main.data"), os.path.join(folder, "wakes.data")
    steps = []
    with open(os.path.join(folder, "steps.txt")) as f:
        for line in f:
            at, name = line.rstrip("\n").split(" ", 1)
            steps.append((float(at), name))

    def step_at(t):
        return ([name for at, name in steps if at <= t] or ["before the steps"])[-1]

    waits, entered = [], None
    for line in perf_script(main_data, "tid,time,event,trace").splitlines():
        m = EVENT.match(line)
        if not m:
            continue
        t = float(m.group(2))
        if "enter_futex" in m.group(3):
            op = int(re.search(r"op: 0x([0-9a-f]+)", line).group(1), 16) & 0x7F
            entered = (t, op, re.search(r"uaddr: (0x[0-9a-f]+)", line).group(1), int(m.group(1)))
        elif entered:
            if entered[1] in WAITS and (t - entered[0]) * 1000 >= least:
                waits.append({"at": entered[0], "end": t, "uaddr": entered[2], "tid": entered[3]})
            entered = None
    if not waits:
        print("no wait of the main thread of %.0f ms or more" % least)
        main_tid = next((int(m.group(1)) for m in map(EVENT.match, perf_script(main_data, "tid,time,event,trace").splitlines()) if m), 0)
        mmap_holds(folder, main_tid, least, step_at)
        return 0

    wakes = collections.defaultdict(list)
    for line in perf_script(wakes_data, "tid,time,trace").splitlines():
        m = re.match(r"\s*(\d+)\s+([\d.]+):\s+uaddr: (0x[0-9a-f]+)", line)
        if m:
            wakes[m.group(3)].append((float(m.group(2)), int(m.group(1))))
    for wait in waits:
        woken = [w for w in sorted(wakes.get(wait["uaddr"], [])) if wait["at"] <= w[0] <= wait["end"] and w[1] != wait["tid"]]
        wait["wake"] = woken[-1] if woken else None

    own = stacks(perf_script(main_data, "tid,time,event,ip,sym", [w["at"] for w in waits], [waits[0]["tid"]]))
    wakers = [w["wake"] for w in waits if w["wake"]]
    theirs = stacks(perf_script(wakes_data, "tid,time,event,ip,sym", [t for t, _ in wakers], sorted({tid for _, tid in wakers}))) if wakers else {}

    groups = collections.defaultdict(list)
    for wait in waits:
        frames = own.get((wait["tid"], round(wait["at"], 6)), ["(stack lost)"])
        groups["\n".join("    " + f for f in frames[:FRAMES])].append(wait)
    for stack, group in sorted(groups.items(), key=lambda kv: -max(w["end"] - w["at"] for w in kv[1])):
        group.sort(key=lambda w: w["at"] - w["end"])
        print("=== %d waits, the longest %.0f ms; the main thread waited in:" % (len(group), (group[0]["end"] - group[0]["at"]) * 1000))
        print(stack)
        for wait in group[:6]:
            line = "  %.0f ms during %s" % ((wait["end"] - wait["at"]) * 1000, step_at(wait["at"]))
            if wait["wake"]:
                t, tid = wait["wake"]
                line += ": released after %.0f ms by thread %d, then %.0f ms to run" % (
                    (t - wait["at"]) * 1000, tid, (wait["end"] - t) * 1000)
            else:
                line += ": its release was not recorded"
            print(line)
            if wait["wake"]:
                frames = theirs.get((wait["wake"][1], round(wait["wake"][0], 6)), ["(stack lost)"])
                print("\n".join("      " + f for f in frames[:FRAMES]))
    mmap_holds(folder, waits[0]["tid"], least, step_at)
    return 0


if __name__ == "__main__":
    sys.exit(main())
