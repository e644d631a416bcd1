#!/usr/bin/python3
"""Page 1 of a PDF in the real program's preview beside `pdftoppm -r 96 -f 1 -l 1 -png` of the same
file, in the same run: PDFs of 6, 40 and 400 pages made by make_pdf.py (each page a full-colour
fill, 60 lines of text and a 256 x 256 noise picture; about 1.2, 8 and 80 MB).

Each preview is opened from the main window's page, as the Disk page does, and timed until the
preview window's screen shows page 1's colour in its middle. The first preview of the run (a 6-page
file) is reported on its own; then every round previews each size once (a file of its own each
time). Beside the time, each preview names what was seen of it from outside, as seconds from its
start: the window shown, the preview's web process started (first preview only), and each range
request the preview made before page 1 showed (every request for the file, by the asset scheme or
the media server, opens it anew: the opens are counted with inotify).

Usage: pdf_first_page.py PROGRAM [rounds, default 3]"""
import ctypes
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "support"))
sys.path.insert(0, here)
from program_driver import Program, descendants, process_below  # noqa: E402
import make_pdf  # noqa: E402

SIZES = (6, 40, 400)
# Page 1's colour, one of two by turns: the preview window, opened again, may show the last file's
# page for a moment.
PAGE_ONES = (make_pdf.PAGE_ONE, (0.9, 0.5, 0.2))


def screen_colour(colour):
    return "".join("%02X" % round(c * 255) for c in colour)
IN_OPEN = 0x20
IN_CLOSE_NOWRITE = 0x10


def now():
    return time.clock_gettime(time.CLOCK_BOOTTIME)


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


class Opens:
    """When each open of `path` happened (inotify), on a thread of its own. Closes are watched too:
    inotify folds an event into an unread one just like it, and an open is never like a close."""

    def __init__(self, path):
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, path.encode(), IN_OPEN | IN_CLOSE_NOWRITE) < 0:
            raise OSError(ctypes.get_errno(), "inotify")
        self.times = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = os.read(self.fd, 4096)
            except OSError:
                return
            at = now()
            offset = 0
            while offset + 16 <= len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                if mask & IN_OPEN:
                    self.times.append(at)
                offset += 16 + length

    def close(self):
        os.close(self.fd)


def web_processes(program_pid):
    found = {}
    for pid in descendants(program_pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(") ", 1)[1].split()
            with open("/proc/%d/comm" % pid) as f:
                name = f.read().strip()
        except OSError:
            continue
        if name.startswith("WebKitWebProces"):
            found[pid] = int(fields[19]) / os.sysconf("SC_CLK_TCK")
    return found


def program_pid():
    pid = process_below(os.getpid(), "brisklet")
    if pid is None:
        raise SystemExit("no program process")
    return pid


def near(colour, wanted, tolerance=3):
    return colour is not None and all(abs(int(colour[i:i + 2], 16) - int(wanted[i:i + 2], 16)) <= tolerance
                                      for i in (0, 2, 4))


def preview(program, pid, path, page_one):
    """Opens `path` (already shown by a scan, its page 1 the screen colour `page_one`) in the
    preview; answers what was seen of it."""
    name = os.path.basename(path)
    opens = Opens(path)
    before = web_processes(pid)

    def run(*args):
        return subprocess.run(args, env=program.env, capture_output=True, text=True).stdout

    start = now()
    program.invoke("peek_open", {"path": path, "caller": "main"})
    window = centre = None
    while True:
        if centre is None:
            found = run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(name)).split()
            if found:
                window = now() - start
                values = dict(line.split("=", 1) for line in run("xdotool", "getwindowgeometry", "--shell", found[0]).split()
                              if "=" in line)
                centre = int(values["X"]) + int(values["WIDTH"]) // 2, int(values["Y"]) + int(values["HEIGHT"]) // 2
        if centre is not None:
            text = run("import", "-silent", "-window", "root", "-crop", "1x1+%d+%d" % centre, "-depth", "8", "txt:-")
            colour = re.search(r"#([0-9A-F]{6})", text)
            if colour and near(colour.group(1), page_one):
                break
        if now() - start > 300:
            raise SystemExit("the preview of %s did not show page 1 within 300 s" % name)
        time.sleep(0.02)
    shown = now()
    program.invoke("peek_close")
    opens.close()
    reads = [t - start for t in opens.times if t <= shown]
    fresh = [at - start for p, at in web_processes(pid).items() if p not in before]
    return {"seconds": shown - start, "window": window, "requests": len(reads), "reads": reads,
            "web_process": min(fresh) if fresh else None}


def pdftoppm(path, out):
    start = now()
    subprocess.run(["pdftoppm", "-r", "96", "-f", "1", "-l", "1", "-png", path, out], check=True)
    return now() - start


def line(label, answer, peer):
    extra = ""
    if answer["web_process"] is not None:
        extra += ", web process %.2f" % answer["web_process"]
    if answer["reads"]:
        extra += ", reads at %s" % " ".join("%.2f" % t for t in answer["reads"])
    return ("%-22s load %5s: preview %.2f s (window %.2f%s), %3d range requests; pdftoppm %.2f s; ratio %.1f"
            % (label, load(), answer["seconds"], answer["window"], extra, answer["requests"], peer,
               answer["seconds"] / peer))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    program_path = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    out = tempfile.mkdtemp(prefix="brisklet-pdf-bench-")
    with Program(program_path) as program:
        documents = os.path.join(program.root, "Documents")
        os.makedirs(documents)
        # Every file over 1 MiB, so that the scan lists it among the large files.
        files = [("first", 6)] + [("r%d-%d" % (r, n), n) for r in range(rounds) for n in SIZES]
        page_one = {}
        for turn, (stem, pages) in enumerate(files):
            page_one[stem] = PAGE_ONES[turn % 2]
            make_pdf.write(os.path.join(documents, stem + ".pdf"), pages, page_one=page_one[stem])
        pid = program_pid()
        print("pages: %s" % ", ".join("%d (%.1f MB)" % (n, os.path.getsize(os.path.join(documents, "r0-%d.pdf" % n)) / 1e6)
                                      for n in SIZES))
        results = {n: [] for n in SIZES}
        # A file is previewed once the Disk page has shown it (a scan, not timed).
        path = program.show_by_scan("home", "/first.pdf")
        peer = pdftoppm(path, os.path.join(out, "first"))
        print(line("first preview, 6 pages", preview(program, pid, path, screen_colour(page_one["first"])), peer))
        for r in range(rounds):
            for n in SIZES:
                path = program.show_by_scan("home", "/r%d-%d.pdf" % (r, n))
                peer = pdftoppm(path, os.path.join(out, "r"))
                answer = preview(program, pid, path, screen_colour(page_one["r%d-%d" % (r, n)]))
                results[n].append((answer["seconds"], peer, answer["requests"]))
                print(line("round %d, %d pages" % (r + 1, n), answer, peer))
        print("median of %d rounds:" % rounds)
        middle = {n: sorted(results[n])[len(results[n]) // 2] for n in SIZES}
        for n in SIZES:
            seconds, peer, requests = middle[n]
            print("  %3d pages: preview %.2f s, pdftoppm %.2f s, ratio %.1f, %d range requests; %.2f x the 6-page preview"
                  % (n, seconds, peer, seconds / peer, requests, seconds / middle[6][0]))
    subprocess.run(["rm", "-rf", out])
    return 0


if __name__ == "__main__":
    sys.exit(main())
