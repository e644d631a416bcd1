#!/usr/bin/python3
"""Time to shown of large pictures in the real program's preview beside `gdk-pixbuf-thumbnailer -s
1024` of the same file, in the same run, the two taking turns:
- a 6-megapixel JPEG (3000 x 2000, about 3 MiB: a gradient with noise around a square of one colour);
- a 100 MiB JPEG: the same kind of picture after about 94 MiB of metadata (APP1 segments), so that
  its frame header lies past all that a size reader reads;
- a 200 MiB PNG: 8800 x 9000 noise pixels (which do not compress) around a square of one colour.

A preview is timed from the `peek_open` call until the window's middle pixel turns the colour of the
picture's square; before each, a small picture of another colour is previewed and shown (untimed),
so the middle can only turn that colour by the picture timed. The peer is timed from its start to its
end (its PNG written). Each round previews each picture once; the first round warms the page cache
and the program and is not counted.

Usage: picture_shown.py PROGRAM [rounds counted, default 5]"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "support"))
from pictures import noise_png, png  # noqa: E402
from program_driver import Program  # noqa: E402

MIB = 1 << 20
SQUARE = "2E8B57"
BETWEEN = "C04060"


def now():
    return time.clock_gettime(time.CLOCK_BOOTTIME)


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def camera_jpeg(path, width, height, square):
    """A JPEG by ImageMagick (quality 90, about as large as a camera's): a gradient with noise
    around a square of one colour."""
    subprocess.run(["/usr/bin/convert", "-size", "%dx%d" % (width, height), "gradient:#204080-#e0c060", "-attenuate",
                    "0.5", "+noise", "Gaussian", "-fill",
                    "#" + square, "-draw", "rectangle %d,%d %d,%d" % (width // 3, height // 3, 2 * width // 3, 2 * height // 3),
                    "-quality", "90", path], check=True)


def padded_jpeg(source, path, total):
    """`source` with APP1 segments after its start, so that the file is about `total` bytes."""
    with open(source, "rb") as f:
        jpeg = f.read()
    segment = b"\xFF\xE1" + struct.pack(">H", 0xFFFF) + b"m" * 0xFFFD
    with open(path, "wb") as f:
        f.write(jpeg[:2])
        for _ in range(max(0, total - len(jpeg)) // len(segment)):
            f.write(segment)
        f.write(jpeg[2:])


def near(colour, wanted, tolerance=8):
    return colour is not None and all(abs(int(colour[i:i + 2], 16) - int(wanted[i:i + 2], 16)) <= tolerance
                                      for i in (0, 2, 4))


class Preview:
    def __init__(self, program):
        self.program = program
        self.centre = None

    def run(self, *args):
        return subprocess.run(args, env=self.program.env, capture_output=True, text=True).stdout

    def middle(self):
        text = self.run("import", "-silent", "-window", "root", "-crop", "1x1+%d+%d" % self.centre, "-depth", "8", "txt:-")
        found = re.search(r"#([0-9A-F]{6})", text)
        return found.group(1) if found else None

    def show(self, path, colour, limit=300):
        """Opens the preview of `path` (shown by a scan first) and waits for `colour` in the window's
        middle; answers the seconds from the opening on."""
        name = os.path.basename(path)
        shown = self.program.show_by_scan("home", "/" + name)
        start = now()
        self.program.invoke("peek_open", {"path": shown, "caller": "main"})
        while True:
            if self.centre is None:
                found = self.run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(name)).split()
                if found:
                    values = dict(line.split("=", 1) for line in self.run("xdotool", "getwindowgeometry", "--shell",
                                                                         found[0]).split() if "=" in line)
                    self.centre = (int(values["X"]) + int(values["WIDTH"]) // 2,
                                   int(values["Y"]) + int(values["HEIGHT"]) // 2)
            if self.centre is not None and near(self.middle(), colour):
                return now() - start
            if now() - start > limit:
                raise SystemExit("the preview of %s did not show within %d s" % (name, limit))
            time.sleep(0.01)


def thumbnailer(path, out):
    start = now()
    subprocess.run(["gdk-pixbuf-thumbnailer", "-s", "1024", path, out], check=True)
    return now() - start


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    out = tempfile.mkdtemp(prefix="brisklet-picture-shown-")
    try:
        with Program(sys.argv[1]) as program:
            pictures = os.path.join(program.root, "Pictures")
            os.makedirs(pictures)
            made = {}
            made["6 MP JPEG"] = os.path.join(pictures, "camera.jpg")
            camera_jpeg(made["6 MP JPEG"], 3000, 2000, SQUARE)
            made["100 MiB JPEG"] = os.path.join(pictures, "padded.jpg")
            padded_jpeg(made["6 MP JPEG"], made["100 MiB JPEG"], 100 * MIB)
            made["200 MiB PNG"] = os.path.join(pictures, "large.png")
            noise_png(made["200 MiB PNG"], 8800, 9000, int(SQUARE, 16))
            between = os.path.join(pictures, "between.png")
            png(between, int(BETWEEN, 16), 640, 480, padding=1_100_000)
            print("pictures: " + ", ".join("%s %.1f MiB" % (label, os.path.getsize(path) / MIB) for label, path in made.items()))
            preview = Preview(program)
            times = {label: [] for label in made}
            for turn in range(rounds + 1):
                for label, path in made.items():
                    preview.show(between, BETWEEN)
                    # Ours and the peer take turns at going first.
                    if turn % 2:
                        peer = thumbnailer(path, os.path.join(out, "peer.png"))
                        ours = preview.show(path, SQUARE)
                    else:
                        ours = preview.show(path, SQUARE)
                        peer = thumbnailer(path, os.path.join(out, "peer.png"))
                    if turn == 0:
                        print("%-14s warm-up  load %5s: shown %.2f s, thumbnailer %.2f s" % (label, load(), ours, peer))
                        continue
                    times[label].append((ours, peer))
                    print("%-14s round %d  load %5s: shown %.2f s, thumbnailer %.2f s, ratio %.2f"
                          % (label, turn, load(), ours, peer, ours / peer))
            program.invoke("peek_close")
            print("median of %d rounds (ratio: the median of each round's ratio):" % rounds)
            for label, pairs in times.items():
                ours = sorted(p[0] for p in pairs)[len(pairs) // 2]
                peer = sorted(p[1] for p in pairs)[len(pairs) // 2]
                ratio = sorted(p[0] / p[1] for p in pairs)[len(pairs) // 2]
                print("  %-14s shown %.2f s, thumbnailer %.2f s, ratio %.2f" % (label, ours, peer, ratio))
    finally:
        subprocess.run(["rm", "-rf", out])
    return 0


if __name__ == "__main__":
    sys.exit(main())
