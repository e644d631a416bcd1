#!/usr/bin/python3
"""A large file read whole by the main window's page, beside `cat` of the same file: the answer's
speed, and the longest page call round trip while it comes (the page calls `peek_current`,
answered on the main loop, again as soon as each answer comes; a call still waiting when the file
has come counts with its wait so far).

The file comes the way the preview reads a whole large file: a picture (an uncompressed bitmap of
the given size) read by an <img> from the window's media server, timed from the load's start to
its end (the resource's timing, and the element's load event), then decoded and shown; the longest
page call counts until it is drawn. With `fetch`, a page's fetch() of
the same file from the media server; with `asset`, the same through the asset scheme; with
`ranges`, the same from the media server in 4 MiB Range requests, four at a time.

With `preview`, what a person meets: the main window's page opens the picture (one colour) in the
preview window, which has a page process of its own; timed until the preview's screen shows the
picture's colour, with the main window's page calls pinged all the while.

Usage: large_answer.py PROGRAM [MiB, default 200] [rounds, default 3] [image|fetch|asset|ranges|preview, default image]
With NICE=-10 (say) the program, its display and its driver run at that niceness."""
import os
import re
import struct
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "support"))
from program_driver import Program  # noqa: E402

# A bitmap this wide; as many rows as make the size asked for.
WIDTH = 4096

# Page calls made one after another while the answer comes; kept on the page, where a later script
# may read them.
KEEP_PINGS = """
const pings = window.__pings = { stop: false, max: 0, calls: 0, since: 0 };
(async () => {
  while (!pings.stop) {
    pings.since = performance.now();
    try { await window.__brisklet.invoke('peek_current'); } catch (e) {}
    pings.max = Math.max(pings.max, performance.now() - pings.since);
    pings.calls += 1;
  }
})();
"""

PINGS = KEEP_PINGS + """
const longest = () => Math.max(pings.max, performance.now() - pings.since);
"""

FETCH = PINGS + """
const [path, route, done] = arguments;
const w = window;
const url = route === "fetch" && typeof w.__briskletMediaBase === "string"
  ? w.__briskletMediaBase + encodeURIComponent(path) : "asset://localhost/" + encodeURIComponent(path);
const t0 = performance.now();
fetch(url).then((r) => r.arrayBuffer()).then(
  (b) => { const l = longest(); pings.stop = true; done({ url, bytes: b.byteLength, seconds: (performance.now() - t0) / 1000, longest: l, calls: pings.calls }); },
  (e) => { pings.stop = true; done({ error: String(e) }); });
"""

# The same file fetched in pieces of `piece` bytes by Range requests, `inflight` at a time: whether
# many short answers come faster than one long one.
RANGES = PINGS + """
const [path, size, piece, inflight, done] = arguments;
const url = window.__briskletMediaBase + encodeURIComponent(path);
const t0 = performance.now();
let next = 0, bytes = 0;
const reader = async () => {
  while (next < size) {
    const start = next;
    next = Math.min(size, start + piece);
    const r = await fetch(url, { headers: { Range: `bytes=${start}-${next - 1}` } });
    if (r.status !== 206) throw new Error("status " + r.status);
    const got = (await r.arrayBuffer()).byteLength;
    bytes += got;
  }
};
Promise.all(Array.from({ length: inflight }, reader)).then(
  () => { const l = longest(); pings.stop = true; done({ url, bytes, seconds: (performance.now() - t0) / 1000, longest: l, calls: pings.calls }); },
  (e) => { pings.stop = true; done({ error: String(e) }); });
"""

# A piece of the `ranges` route, and how many are asked at a time.
RANGE_PIECE = 4 << 20
RANGES_IN_FLIGHT = 4

# As the preview shows a picture: an <img> from the media server, put in the page once it has
# come and is decoded.
IMAGE = PINGS + """
const [path, route, done] = arguments;
const url = window.__briskletMediaBase + encodeURIComponent(path) + "?" + Date.now();
const image = document.createElement("img");
image.style.cssText = "position: fixed; left: 0; top: 0; max-width: 320px; max-height: 320px";
const t0 = performance.now();
image.addEventListener("error", () => { pings.stop = true; done({ error: "the picture did not load" }); });
image.addEventListener("load", async () => {
  const loaded = performance.now();
  const timing = performance.getEntriesByName(url)[0];
  // The resource's own timing when the page may see it, else the load event's.
  const seconds = timing && timing.responseEnd > 0 ? (timing.responseEnd - timing.startTime) / 1000 : (loaded - t0) / 1000;
  await image.decode().catch(() => {});
  document.body.append(image);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const l = longest();
  pings.stop = true;
  const answer = { url, width: image.naturalWidth, height: image.naturalHeight, seconds, loadSeconds: (loaded - t0) / 1000,
                   shownSeconds: (performance.now() - t0) / 1000, longest: l, calls: pings.calls };
  image.remove();
  done(answer);
});
image.src = url;
"""


STOP_PINGS = """
const pings = window.__pings;
pings.stop = true;
return { longest: Math.max(pings.max, performance.now() - pings.since), calls: pings.calls };
"""

# The one colour of the preview route's picture, as the screen shows it, and as the bitmap holds it.
PREVIEW_COLOUR = "33AA77"
PREVIEW_PIXEL = bytes([0x77, 0xAA, 0x33, 0xFF])


def write_bitmap(path, mib, pixel=None):
    """An uncompressed 32-bit bitmap whose pixels take `mib` MiB; all `pixel` when given."""
    height = (mib << 20) // (WIDTH * 4)
    pixels = WIDTH * 4 * height
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 14 + 40 + pixels, 0, 0, 14 + 40))
        f.write(struct.pack("<IiiHHIIiiII", 40, WIDTH, height, 1, 32, 0, pixels, 2835, 2835, 0, 0))
        row = pixel * WIDTH if pixel else bytes(range(256)) * (WIDTH * 4 // 256)
        block = row * 64
        for _ in range(height // 64):
            f.write(block)
        f.write(row * (height % 64))
    return height


def screen_colour(program, x, y):
    text = subprocess.run(["import", "-silent", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                          env=program.env, capture_output=True, text=True).stdout
    found = re.search(r"#([0-9A-F]{6})", text)
    return found.group(1) if found else None


def preview_centre(program, name):
    """The centre of the visible window titled `name`, or None."""
    def xdotool(*args):
        return subprocess.run(["xdotool", *args], env=program.env, capture_output=True, text=True).stdout
    for window in xdotool("search", "--onlyvisible", "--name", "^%s$" % name).split():
        place = xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in place.split() if "=" in line)
        return int(values["X"]) + int(values["WIDTH"]) // 2, int(values["Y"]) + int(values["HEIGHT"]) // 2
    return None


def preview_round(program, path):
    """Opens the picture in the preview from the main window's page; the time until the preview
    shows it, and the main window's longest page call meanwhile."""
    program.script(KEEP_PINGS)
    start = time.monotonic()
    program.invoke("peek_open", {"path": path, "caller": "main"})
    while True:
        centre = preview_centre(program, os.path.basename(path))
        if centre and screen_colour(program, *centre) == PREVIEW_COLOUR:
            break
        if time.monotonic() - start > 600:
            raise SystemExit("the preview did not show the picture within 600 s")
        time.sleep(0.1)
    seconds = time.monotonic() - start
    answer = program.script(STOP_PINGS)
    program.invoke("peek_close")
    return {"seconds": seconds, **answer}


def main():
    program_path = sys.argv[1]
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    route = sys.argv[4] if len(sys.argv) > 4 else "image"
    if route not in ("image", "fetch", "asset", "ranges", "preview"):
        print(__doc__)
        return 2
    if os.environ.get("NICE"):
        os.nice(int(os.environ["NICE"]))
    with Program(program_path) as program:
        documents = os.path.join(program.root, "Documents")
        os.makedirs(documents)
        path = os.path.join(documents, "large.bmp")
        height = write_bitmap(path, mib, PREVIEW_PIXEL if route == "preview" else None)
        size = os.path.getsize(path)
        shown = program.show_by_scan("home", "large.bmp")
        program.invoke("allow_preview", {"path": shown})
        for round_ in range(rounds):
            if route == "preview" and round_:
                # A file of its own each round: the web view keeps a picture it has shown.
                fresh = os.path.join(documents, "large-%d.bmp" % round_)
                os.rename(path, fresh)
                path = fresh
                shown = program.show_by_scan("home", os.path.basename(path))
                program.invoke("allow_preview", {"path": shown})
            with open("/proc/loadavg") as f:
                load = f.read().split()[0]
            start = time.monotonic()
            subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
            cat = time.monotonic() - start
            if route == "preview":
                answer = preview_round(program, shown)
                print("load %s: cat %.0f MiB/s; preview of %d MiB shown after %.1f s, longest main-window page call %.0f ms of %d"
                      % (load, size / (1 << 20) / cat, size >> 20, answer["seconds"], answer["longest"], answer["calls"]))
                continue
            if route == "ranges":
                answer = program.script(RANGES, shown, size, RANGE_PIECE, RANGES_IN_FLIGHT, asynchronous=True)
            else:
                answer = program.script(IMAGE if route == "image" else FETCH, shown, route, asynchronous=True)
            if "error" in answer:
                print("the %s failed: %s" % (route, answer["error"]))
                return 1
            if route == "image":
                if (answer["width"], answer["height"]) != (WIDTH, height):
                    print("the picture came as %dx%d, not %dx%d" % (answer["width"], answer["height"], WIDTH, height))
                    return 1
                extra = " (load event after %.1f s, shown after %.1f s)" % (answer["loadSeconds"], answer["shownSeconds"])
            else:
                if answer["bytes"] != size:
                    print("the answer came short: %d bytes of %d" % (answer["bytes"], size))
                    return 1
                extra = ""
            origin = answer["url"].split("//")[0] + "//" + answer["url"].split("/")[2]
            print("load %s: cat %.0f MiB/s; %s %s %.0f MiB/s (%d MiB in %.1f s%s), longest page call %.0f ms of %d"
                  % (load, size / (1 << 20) / cat, route, origin, size / (1 << 20) / answer["seconds"], size >> 20,
                     answer["seconds"], extra, answer["longest"], answer["calls"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
