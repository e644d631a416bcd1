#!/usr/bin/python3
"""Measures the pet, and the tray-only program in pro mode: CPU of the program (whole, the "pet" thread, the main thread) from utime +
stime deltas in /proc, cross-checked by pidstat -t, beside Xvfb's and xcompmgr's shares; the
program's RSS; the size of the built-in frames. Run by run.sh on a display of its own."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from program_driver import end_process, program_env  # noqa: E402

HZ = os.sysconf("SC_CLK_TCK")


def ticks(path):
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def thread_ticks(pid):
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            out[tid] = (name, ticks("/proc/%d/task/%s/stat" % (pid, tid)))
        except OSError:
            pass
    return out


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def xvfb_pid():
    """The Xvfb serving this run's display, not another one on the machine: the server writes its
    process id to its display's lock file."""
    number = os.environ.get("DISPLAY", "").lstrip(":").split(".")[0]
    try:
        with open("/tmp/.X%s-lock" % number) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def measure(program, seconds, wander, mode="companion"):
    root = tempfile.mkdtemp(prefix="brisklet-pet-bench-")
    runtime = os.path.join(root, "run")
    os.mkdir(runtime, 0o700)
    data = os.path.join(root, "config", "Brisklet")
    os.makedirs(data)
    with open(os.path.join(data, "config.toml"), "w") as f:
        f.write('schema_version = 1\nmode = "%s"\n' % mode)
        if mode == "companion" and not wander:
            f.write('\n[modules."pet.desktop"]\ntoggles = { wander = false }\n')
    env = program_env(root, runtime)
    subprocess.run(["xdotool", "mousemove", "5", "5"])
    compositor = subprocess.Popen(["xcompmgr", "-n"], stderr=subprocess.DEVNULL)
    process = subprocess.Popen([program, "--tray"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        end = time.monotonic() + 90
        while mode == "companion" and time.monotonic() < end:
            if subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Brisklet pet$"],
                              capture_output=True).stdout.strip():
                break
            time.sleep(0.25)
        else:
            if mode == "companion":
                raise SystemExit("the pet never showed")
        # Pro mode shows no pet: the start's own work (module starts, first passes) settles first.
        time.sleep(3 if mode == "companion" else 10)
        xvfb = xvfb_pid()
        pid = process.pid
        start = time.monotonic()
        before = {"program": ticks("/proc/%d/stat" % pid), "threads": thread_ticks(pid),
                  "xvfb": ticks("/proc/%d/stat" % xvfb) if xvfb else 0,
                  "xcompmgr": ticks("/proc/%d/stat" % compositor.pid)}
        pidstat = subprocess.run(["pidstat", "-t", "-u", "-p", str(pid), str(seconds), "1"],
                                 capture_output=True, text=True).stdout
        elapsed = time.monotonic() - start
        after = {"program": ticks("/proc/%d/stat" % pid), "threads": thread_ticks(pid),
                 "xvfb": ticks("/proc/%d/stat" % xvfb) if xvfb else 0,
                 "xcompmgr": ticks("/proc/%d/stat" % compositor.pid)}
        share = lambda a, b: 100.0 * (b - a) / HZ / elapsed  # noqa: E731
        threads = {}
        for tid, (name, t1) in after["threads"].items():
            t0 = before["threads"].get(tid, (name, 0))[1]
            key = "main" if int(tid) == pid else name
            threads[key] = threads.get(key, 0.0) + share(t0, t1)
        average = [line for line in pidstat.splitlines() if line.startswith("Average:") and "brisklet" in line]
        return {
            "program": share(before["program"], after["program"]),
            "pet": threads.get("pet", 0.0),
            "main": threads.get("main", 0.0),
            "xvfb": share(before["xvfb"], after["xvfb"]),
            "xcompmgr": share(before["xcompmgr"], after["xcompmgr"]),
            "rss_mib": rss_kib(pid) / 1024.0,
            "pidstat": average[:1],
        }
    finally:
        end_process(process)
        end_process(compositor)
        shutil.rmtree(root, ignore_errors=True)


def main():
    program, seconds = sys.argv[1], int(sys.argv[2])
    frames = os.path.join(os.path.dirname(program), "..", "tabby", "frames.bin")
    if os.path.exists(frames):
        print("built-in frames: %d bytes compressed" % os.path.getsize(frames))
    print("%-12s %8s %8s %8s %8s %9s %8s" % ("case", "program", "pet", "main", "Xvfb", "xcompmgr", "RSS MiB"))
    for name, wander, mode in (("(a) wander off", False, "companion"), ("(b) defaults", True, "companion"),
                               ("(c) pro, tray", False, "pro")):
        r = measure(program, seconds, wander, mode)
        print("%-12s %7.2f%% %7.2f%% %7.2f%% %7.2f%% %8.2f%% %8.1f" % (
            name, r["program"], r["pet"], r["main"], r["xvfb"], r["xcompmgr"], r["rss_mib"]))
        for line in r["pidstat"]:
            print("    pidstat: " + line)


if __name__ == "__main__":
    main()
