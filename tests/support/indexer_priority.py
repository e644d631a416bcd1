#!/usr/bin/python3
"""Gives the desktop's file indexer on one session bus (Tracker's miner and extractor) an ordinary
share of the processors. Both set their own threads to idle priority, which gets no turn while
other work keeps every processor busy: a test waiting for the index to list its fixture would wait
on the machine's load. Run as a program, it acts on the bus of its own environment."""
import os
import sys

# /proc/<pid>/comm of tracker-miner-fs-3 and tracker-extract-3, cut at 15 characters.
INDEXERS = ("tracker-miner-f", "tracker-extract")


def _bus_of(pid):
    try:
        with open("/proc/%s/environ" % pid, "rb") as f:
            for entry in f.read().split(b"\0"):
                if entry.startswith(b"DBUS_SESSION_BUS_ADDRESS="):
                    return entry.split(b"=", 1)[1].decode(errors="replace")
    except OSError:
        pass
    return None


def ordinary_priority(bus):
    """Moves every idle-priority thread of the indexers started on `bus` to ordinary priority.
    Threads the indexers start later take the priority of the thread that starts them, so asking
    again while waiting catches those started from a thread not yet moved."""
    if not bus:
        return
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % pid) as f:
                if f.read().strip() not in INDEXERS:
                    continue
            if _bus_of(pid) != bus:
                continue
            tids = os.listdir("/proc/%s/task" % pid)
        except OSError:
            continue  # ended meanwhile
        for tid in tids:
            try:
                if os.sched_getscheduler(int(tid)) == os.SCHED_IDLE:
                    os.sched_setscheduler(int(tid), os.SCHED_OTHER, os.sched_param(0))
            except OSError:
                pass  # ended meanwhile


if __name__ == "__main__":
    ordinary_priority(os.environ.get("DBUS_SESSION_BUS_ADDRESS"))
    sys.exit(0)
