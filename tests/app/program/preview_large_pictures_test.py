#!/usr/bin/python3
"""Ten large pictures previewed one after another in the real program, each shown or said, none
left on "Loading…":
- a 200 MiB PNG, opened three times (twice in a row, once more after other files), a
  30-megapixel PNG of about 1 MiB, a PNG at the pixel budget, a 40 MiB BMP, a JPEG after 30 MiB of metadata and one whose
  frame header lies past all that the size reader reads: each shows its colour in the window's
  middle, decoded by the picture process at the window's size, while no web process grows by
  anything near the files' sizes (the page is never given them);
- a PNG whose header claims more pixels than the budget says it is too large, and 70 MiB of
  zeros named .png (no header within what the size reader reads: decoded in the picture
  process, never given to the page) says it could not be shown.

Run as: preview_large_pictures_test.py <path of the program> [unittest arguments]"""
import os
import struct
import subprocess
import sys
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from preview_bounds_test import PreviewWindow, children, descendants, name_of, near, rss_mib  # noqa: E402
from preview_hostile_test import grey_jpeg  # noqa: E402
from program_driver import wait_until  # noqa: E402
from stuck_mount_test import product_constant  # noqa: E402

SHOTS = os.environ.get("BRISKLET_SCREENSHOTS")
MIB = 1 << 20
PAGE_PIXELS = product_constant("app/peek.h", "kPeekPagePixels")
PICTURE_PIXELS = product_constant("app/peek.h", "kPeekPicturePixels")
# The light page's background, around a reason.
PAGE_BACKGROUND = "F6F1E8"
# A ceiling for a wait on a loaded machine, never reached by a passing run.
SHOWN_WITHIN = 180
# A web process given a 200 MiB PNG holds several times that; one given the scaled picture, a
# few MiB more than before.
GROWTH_MIB = 256


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def solid_png(path, rgb, width, height, stored=False, extra=0):
    """A PNG of one colour (0xRRGGBB), its rows deflated, or with `stored` kept as they are (so the
    file is as large as its pixels); with `extra`, a private chunk of that many bytes before its end."""
    row = b"\x00" + bytes([rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF]) * width
    squeeze = zlib.compressobj(0 if stored else 9)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        # IDAT chunks of at most 16 MiB each, so that no more than that is held here.
        pending = b""
        for _ in range(height):
            pending += squeeze.compress(row)
            if len(pending) >= 16 * MIB:
                f.write(chunk(b"IDAT", pending))
                pending = b""
        f.write(chunk(b"IDAT", pending + squeeze.flush()))
        if extra:
            f.write(chunk(b"prVt", bytes(extra)))
        f.write(chunk(b"IEND", b""))


def no_picture(path, size):
    """`size` bytes of zeros, written (so that the scan counts them): no header to be found, and
    more than the size reader reads."""
    with open(path, "wb") as f:
        for _ in range(size // MIB):
            f.write(bytes(MIB))


def bomb_png(path):
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 60000, 60000, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"\0" * 4096)) + chunk(b"IEND", b"") + bytes(1_100_000))


def solid_bmp(path, rgb, width, height):
    """A 32-bit BMP of one colour, bottom-up."""
    pixel = bytes([rgb & 0xFF, (rgb >> 8) & 0xFF, rgb >> 16, 0xFF])
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + width * height * 4, 0, 0, 54) +
                struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, width * height * 4, 2835, 2835, 0, 0))
        line = pixel * width
        for _ in range(height):
            f.write(line)


class PreviewLargePicturesTest(PreviewWindow, unittest.TestCase):
    def setUp(self):
        self.pictures = self.start_program("Pictures")

    def centre(self, geometry):
        x, y, width, height = geometry
        return self.colour(x + width // 2, y + height // 2)

    def says_something(self, geometry):
        """Text in the body, below the header that names the file, and no picture beside it."""
        x, y, width, height = geometry
        return (self.dark_pixels(x, y + 60, width, height // 2) > 20 and
                near(self.colour(x + width // 6, y + height // 2), PAGE_BACKGROUND, tolerance=6))

    def shot(self, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            subprocess.run(["import", "-silent", "-window", "root", os.path.join(SHOTS, name)], env=self.env)

    def test_ten_large_pictures_in_a_row_each_show_or_say_why(self):
        p = lambda name: os.path.join(self.pictures, name)  # noqa: E731
        # 8200 x 8500 RGB rows stored whole: about 200 MiB.
        solid_png(p("huge.png"), 0x2E8B57, 8200, 8500, stored=True)
        self.assertGreater(os.path.getsize(p("huge.png")), 199 * MIB)
        solid_png(p("many.png"), 0x4060C0, 6000, 5000, extra=1_100_000)
        self.assertGreater(6000 * 5000, PAGE_PIXELS)
        solid_png(p("budget.png"), 0xC06020, 10000, 10000, extra=1_100_000)
        self.assertLessEqual(10000 * 10000, PICTURE_PIXELS)
        solid_bmp(p("large.bmp"), 0x8040A0, 3000, 3500)
        with open(p("metadata.jpg"), "wb") as f:
            f.write(grey_jpeg(2000, 30 * MIB))
        with open(p("unstated.jpg"), "wb") as f:
            f.write(grey_jpeg(2000, 70 * MIB))
        bomb_png(p("bomb.png"))
        no_picture(p("nothing.png"), 70 * MIB)

        # What each preview shows: a colour in the window's middle, or a reason.
        shown = {"huge.png": "2E8B57", "many.png": "4060C0", "budget.png": "C06020", "large.bmp": "8040A0",
                 "metadata.jpg": "808080", "unstated.jpg": "808080"}
        said = {"bomb.png": {"limit": "pixels", "amount": PICTURE_PIXELS // 1_000_000}, "nothing.png": None}
        turns = ["huge.png", "huge.png", "many.png", "bomb.png", "unstated.jpg", "huge.png", "budget.png",
                 "nothing.png", "large.bmp", "metadata.jpg"]
        self.assertEqual(len(turns), 10)

        # Each web or network process from the first time it is seen (the preview's page starts with
        # the first preview), and the most it held from then on.
        first = {pid: rss_mib(pid) for pid in self.web_processes()}
        most = dict(first)
        for turn, name in enumerate(turns):
            geometry = self.preview(p(name))

            def outcome():
                for pid in self.web_processes() | {pid for pid in descendants(self.pid)
                                                   if name_of(pid).startswith("WebKitNetworkP")}:
                    held = rss_mib(pid)
                    first.setdefault(pid, held)
                    most[pid] = max(most.get(pid, 0), held)
                if name in shown:
                    return near(self.centre(geometry), shown[name], tolerance=6)
                return self.says_something(geometry)

            self.assertTrue(wait_until(outcome, timeout=SHOWN_WITHIN, step=0.3),
                            "preview %d, %s: %s" % (turn + 1, name, "shown" if name in shown else "says why"))
            current = self.program.invoke("peek_current")
            self.assertEqual(current["name"], name)
            if name in said:
                self.assertEqual(current["too_large"], said[name], name)
            else:
                self.assertTrue(current["scaled"], name)
            self.shot("large-%02d-%s.png" % (turn + 1, name.replace(".", "-")))
        self.assertIsNone(self.program.invoke("peek_close"))

        for pid, peak in most.items():
            self.assertLess(peak - first[pid], GROWTH_MIB, "%s %d grew from %d MiB to %d MiB" % (
                name_of(pid), pid, first[pid], peak))
        self.assertTrue(wait_until(lambda: not [pid for pid in children(self.pid) if name_of(pid) == "brisklet-pictur"],
                                   timeout=60), "no picture process is left")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
