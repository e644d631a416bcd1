#!/usr/bin/python3
"""SVGs whose inline pictures the header check does not reach, in the real program: three
different GIFs of 23000 x 23000 pixels after more than the markup the check reads, and one nested
in SVGs deeper than the check follows. Each reaches the preview's page, which decodes it; the
page's process, sampled every 0.1 s, stays over its memory bound plus 256 MiB for no more than a
second, is ended for its memory (recorded), the window says why, and the next file shows.

Run as: preview_inline_pictures_test.py <path of the program> [unittest arguments]"""
import base64
import os
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import crash_records, wait_until  # noqa: E402
sys.path.insert(0, HERE)
from preview_bounds_test import PreviewWindow, near, png, rss_mib  # noqa: E402
from preview_hostile_test import lying_gif  # noqa: E402
from stuck_mount_test import product_constant  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
MIB = 1 << 20
MEMORY_BOUND_MIB = product_constant("app/shell/shell.h", "kWebMemoryLimitMiB")
# How long a page may be seen over its bound: the watch looks at a page at least once a second
# (its slowest pace), and a machine many times over its cores delays the look and the freeing of
# the ended process; three of its looks are the margin.
OVER_BOUND_SECONDS = 3 * product_constant("app/shell/page_bounds.h", "kPageWatchStill") / 1000
# How much of an SVG's markup the header check reads, and how deep it follows SVGs inline.
CHECKED_BYTES = product_constant("platform/picture_header.cpp", "kSvgTextBytes")
CHECKED_DEPTH = product_constant("platform/picture_header.cpp", "kInlineDepth")
SIDE = 23000
# Over 1 MiB, so that the disk scan lists a file among the large ones.
PADDING = 1_100_000


def gif_address(rgb):
    """A data address of a GIF of SIDE x SIDE pixels, all coded, in the colour `rgb`: about 2 GiB
    decoded from some 270 KiB of text; pictures of different colours are decoded apart."""
    gif = bytearray(lying_gif(SIDE))
    gif[13:16] = bytes([rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF])
    return "data:image/gif;base64," + base64.b64encode(bytes(gif)).decode()


def nested(address, depth):
    """The picture at `address` inside `depth` SVGs, each inline in the one around it."""
    for _ in range(depth):
        svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">'
               '<image width="200" height="200" href="%s"/></svg>' % address)
        address = "data:image/svg+xml;base64," + base64.b64encode(svg.encode()).decode()
    return address


def inline_pictures_svg(path, addresses, markup_before=0):
    """A green SVG 660 x 220 showing the pictures at `addresses` side by side, after comments of
    `markup_before` bytes in all (pieces of 1 MiB, each well within what the engine's XML reader
    takes in one comment), and a comment after it that lists it among the large files."""
    with open(path, "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="660" height="220" viewBox="0 0 660 220">\n')
        f.write('<rect width="660" height="220" fill="#33aa77"/>\n')
        for _ in range(-(-markup_before // MIB)):
            f.write("<!--" + " " * (MIB - 8) + "-->\n")
        for i, address in enumerate(addresses):
            f.write('<image x="%d" y="10" width="200" height="200" href="%s"/>\n' % (10 + 220 * i, address))
        f.write("</svg>\n<!--" + " " * PADDING + "-->\n")


class Sampler:
    """The size of every preview page process (`pages()`), every 0.1 s until ended."""

    def __init__(self, pages):
        self.pages, self.samples = pages, []  # (time, pid, MiB)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.wait(0.1):
            now = time.monotonic()
            self.samples += [(now, pid, rss_mib(pid)) for pid in self.pages()]

    def end(self):
        self.stop.set()
        self.thread.join()

    def longest_over(self, mib):
        """The longest time one process was seen over `mib` without a sample under it, and its
        largest sample."""
        longest, since, most = 0.0, {}, 0
        for at, pid, size in self.samples:
            most = max(most, size)
            if size > mib:
                since.setdefault(pid, at)
                longest = max(longest, at - since[pid])
            else:
                since.pop(pid, None)
        return longest, most


class PreviewInlinePicturesTest(PreviewWindow, unittest.TestCase):
    def test_svg_pictures_the_header_check_does_not_reach_are_held_to_the_memory_bound(self):
        pictures = self.start_program("Pictures")
        main_pages = self.web_processes()
        cases = {
            "past-the-check.svg": ([gif_address(0x202020), gif_address(0x404040), gif_address(0x606060)],
                                   CHECKED_BYTES + MIB),
            "nested.svg": ([nested(gif_address(0x805020), CHECKED_DEPTH + 1)], 0),
        }
        green = os.path.join(pictures, "green.png")
        png(green, 0x33AA77)
        with open(green, "ab") as f:
            f.write(bytes(PADDING))
        at_memory = lambda: [r for r in crash_records(self.program.data) if r["at"] == "web-process/memory:0:0"]
        for name, (addresses, before) in cases.items():
            with self.subTest(name):
                svg = os.path.join(pictures, name)
                inline_pictures_svg(svg, addresses, before)
                ended = len(at_memory())
                sampler = Sampler(lambda: self.web_processes() - main_pages)
                self.addCleanup(sampler.end)
                shown = self.preview(svg)
                # Past the header check: the page is given the file itself.
                current = self.program.invoke("peek_current")
                memory = {"limit": "memory", "amount": MEMORY_BOUND_MIB}
                self.assertFalse(current["scaled"], current)
                self.assertIn(current["too_large"], (None, memory), current)
                self.assertTrue(wait_until(lambda: (self.program.invoke("peek_current") or {}).get("too_large"),
                                           timeout=180), "the page is ended for its memory")
                self.assertEqual(self.program.invoke("peek_current")["too_large"], memory)
                self.assertTrue(wait_until(lambda: self.accent_shown(shown), timeout=90), "the window says why")
                sampler.end()
                longest, most = sampler.longest_over(MEMORY_BOUND_MIB + 256)
                self.assertLess(longest, OVER_BOUND_SECONDS, "over its bound for %.1f s (at most %d MiB)" % (longest, most))
                # Ended once, for its memory: it passed its bound, between two samples maybe.
                self.assertTrue(wait_until(lambda: len(at_memory()) > ended, timeout=60), crash_records(self.program.data))
                self.assertEqual(len(at_memory()), ended + 1, at_memory())
                self.assertGreater(most, MEMORY_BOUND_MIB / 2, "the page decoded the pictures")
                x, y, width, height = self.preview(green)
                self.assertTrue(wait_until(lambda: near(self.colour(x + width // 2, y + height // 2), "33AA77"), timeout=90),
                                "the next file shows")
                self.assertIsNone(self.program.invoke("peek_close"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
