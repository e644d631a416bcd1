#!/usr/bin/python3
"""A large file fetched whole by the main window's page, beside `cat` of the same file: the
answer's speed, and the longest page call round trip while it streams (the page calls
`peek_current`, answered on the main loop, again as soon as each answer comes; a call still
waiting when the file has come counts with its wait so far). The file comes the way the pages read
a whole file (the window's media server), or through the asset scheme with `asset`.

Usage: large_answer.py PROGRAM [MiB, default 200] [rounds, default 3] [media|asset, default media]"""
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "support"))
from program_driver import Program  # noqa: E402

FETCH = """
const [path, route, done] = arguments;
const w = window;
const url = route === "media" && typeof w.__briskletMediaBase === "string"
  ? w.__briskletMediaBase + encodeURIComponent(path) : "asset://localhost/" + encodeURIComponent(path);
const pings = { stop: false, max: 0, calls: 0, since: 0 };
(async () => {
  while (!pings.stop) {
    pings.since = performance.now();
    try { await w.__brisklet.invoke('peek_current'); } catch (e) {}
    pings.max = Math.max(pings.max, performance.now() - pings.since);
    pings.calls += 1;
  }
})();
const t0 = performance.now();
const longest = () => Math.max(pings.max, performance.now() - pings.since);
fetch(url).then((r) => r.arrayBuffer()).then(
  (b) => { const l = longest(); pings.stop = true; done({ url, bytes: b.byteLength, seconds: (performance.now() - t0) / 1000, longest: l, calls: pings.calls }); },
  (e) => { pings.stop = true; done({ error: String(e) }); });
"""


def main():
    program_path = sys.argv[1]
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    route = sys.argv[4] if len(sys.argv) > 4 else "media"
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
        for _ in range(rounds):
            with open("/proc/loadavg") as f:
                load = f.read().split()[0]
            start = time.monotonic()
            subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
            cat = time.monotonic() - start
            answer = program.script(FETCH, shown, route, asynchronous=True)
            if "error" in answer:
                print("the fetch failed: %s" % answer["error"])
                return 1
            if answer["bytes"] != mib << 20:
                print("the answer came short: %d bytes of %d" % (answer["bytes"], mib << 20))
                return 1
            print("load %s: cat %.0f MiB/s; %s %.0f MiB/s (%d MiB in %.1f s), longest page call %.0f ms of %d"
                  % (load, mib / cat, answer["url"].split("//")[0] + "//" + answer["url"].split("/")[2], answer["bytes"] / (1 << 20) / answer["seconds"], answer["bytes"] >> 20,
                     answer["seconds"], answer["longest"], answer["calls"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
