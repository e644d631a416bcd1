#!/usr/bin/python3
"""A large file fetched whole by the main window's page through the asset scheme, beside `cat` of
the same file: the answer's speed, and the longest page call round trip while it streams (the
page calls `peek_current`, answered on the main loop, again as soon as each answer comes).

Usage: large_answer.py PROGRAM [MiB, default 200] [rounds, default 3]"""
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "support"))
from program_driver import Program  # noqa: E402

FETCH = """
const [url, done] = arguments;
const w = window;
const pings = { stop: false, max: 0, calls: 0 };
(async () => {
  while (!pings.stop) {
    const t0 = performance.now();
    try { await w.__brisklet.invoke('peek_current'); } catch (e) {}
    pings.max = Math.max(pings.max, performance.now() - t0);
    pings.calls += 1;
  }
})();
const t0 = performance.now();
fetch(url).then((r) => r.arrayBuffer()).then(
  (b) => { pings.stop = true; done({ bytes: b.byteLength, seconds: (performance.now() - t0) / 1000, longest: pings.max, calls: pings.calls }); },
  (e) => { pings.stop = true; done({ error: String(e) }); });
"""


def main():
    program_path = sys.argv[1]
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    with Program(program_path) as program:
        documents = os.path.join(program.root, "Documents")
        os.makedirs(documents)
        path = os.path.join(documents, "large.bin")
        with open(path, "wb") as f:
            block = bytes(range(256)) * 4096
            for _ in range(mib):
                f.write(block)
        shown = program.show_by_scan("home", "large.bin")
        program.invoke("allow_preview", {"path": shown})
        from urllib.parse import quote
        url = "asset://localhost/" + quote(shown, safe="")
        for _ in range(rounds):
            with open("/proc/loadavg") as f:
                load = f.read().split()[0]
            start = time.monotonic()
            subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
            cat = time.monotonic() - start
            answer = program.script(FETCH, url, asynchronous=True)
            if "error" in answer:
                print("the fetch failed: %s" % answer["error"])
                return 1
            print("load %s: cat %.0f MiB/s; asset scheme %.0f MiB/s (%d MiB in %.1f s), longest page call %.0f ms of %d"
                  % (load, mib / cat, answer["bytes"] / (1 << 20) / answer["seconds"], answer["bytes"] >> 20,
                     answer["seconds"], answer["longest"], answer["calls"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
