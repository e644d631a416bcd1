#!/usr/bin/python3
"""Hostile pictures and media in the preview of the real program: each is refused or stopped with a
message, and no web process grows past 1.5 GiB at any moment (sampled all along):
- a JPEG whose frame header follows 320 KiB of metadata, a GIF whose screen says 1 x 1 with a
  23000 x 23000 first frame, an ICO holding a 23000 x 23000 PNG, and an SVG holding such GIFs
  inline: each decodable, each refused from its headers before the page is given it;
- an SVG the page cannot finish (entities within entities): the window's own "still loading"
  note with Close shows over the busy page, in English, Japanese and Korean; Close closes the
  preview, ends the page's process and the next file shows in a fresh one;
- a video whose header names 10,000 tracks is stopped with a message once its page passes the
  thread bound.

Run as: preview_hostile_test.py <path of the program> [unittest arguments]"""
import base64
import os
import re
import struct
import subprocess
import sys
import threading
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from preview_bounds_test import (PreviewWindow, alive, descendants, many_tracks_webm, name_of, near, png,  # noqa: E402
                                 rss_mib)
from program_driver import crash_records, wait_until  # noqa: E402
from stuck_mount_test import product_constant  # noqa: E402

SHOTS = os.environ.get("BRISKLET_SCREENSHOTS")
# No web process may hold more than this at any moment.
CEILING_MIB = 1536
# Over 1 MiB, so that the disk scan lists the files among the large ones.
PADDING = 1_100_000
SIDE = 23000
PICTURE_LIMIT = {"limit": "pixels", "amount": product_constant("app/peek.h", "kPeekPicturePixels") // 1_000_000}
STILL_LOADING = product_constant("app/peek.h", "kPeekStillLoading") / 1000
# The tests that push a page to its thread bound lower it (BRISKLET_PAGE_THREADS) to a task budget
# of their own: a small share of the machine's task limit, whatever else the suite runs beside them.
PAGE_THREADS = 400
THREAD_BUDGET = {"BRISKLET_PAGE_THREADS": str(PAGE_THREADS)}
MEDIA_THREADS = min(product_constant("app/peek.h", "kPeekMediaThreads"), PAGE_THREADS)
# Ends of a page's process within a minute past which it is not loaded again, unless the program ordered them.
PAGE_RELOADS = product_constant("app/shell/gtk_preview.cpp", "kPageReloads")
# The light page's accent colour, which the note's Close button is drawn in.
ACCENT = "3A6FD8"


def grey_jpeg(side, metadata):
    """A decodable grey JPEG of side x side whose frame header follows `metadata` bytes of APP1
    segments: one Huffman code of one bit for each table, so every block is two zero bits."""
    segment = b"\xFF\xE1" + struct.pack(">H", 0xFFFF) + b"m" * 0xFFFD
    out = b"\xFF\xD8" + segment * -(-metadata // len(segment))
    out += b"\xFF\xDB" + struct.pack(">HB", 67, 0) + b"\x01" * 64
    out += b"\xFF\xC0" + struct.pack(">HBHHB", 11, 8, side, side, 1) + bytes([1, 0x11, 0])
    table = bytes([1] + [0] * 15) + b"\x00"
    out += b"\xFF\xC4" + struct.pack(">H", 2 + 2 * (1 + len(table))) + b"\x00" + table + b"\x10" + table
    out += b"\xFF\xDA" + struct.pack(">HB", 8, 1) + bytes([1, 0x00, 0, 63, 0])
    blocks = ((side + 7) // 8) ** 2
    return out + bytes((blocks + 3) // 4) + b"\xFF\xD9"


def lzw_run(pixels, code_size=2):
    """GIF LZW data for `pixels` pixels of colour 0: each code the longest run known so far, so
    that runs grow by one a code until the table is full (GIF89a appendix F)."""
    clear, end = 1 << code_size, (1 << code_size) + 1
    codes = [(clear, code_size + 1)]
    width, known, longest, left, count = code_size + 1, clear + 2, 1, pixels, 0
    while left > 0:
        length = min(longest, left)
        codes.append((0 if length == 1 else clear + length, width))
        left -= length
        count += 1
        # The encoder adds the run one longer; the decoder, a code behind, adds it on each code
        # but the first and widens its codes when the next entry needs one bit more.
        if length == longest and left > 0 and clear + 1 + longest < 4095:
            longest += 1
        if count >= 2 and known < 4096:
            known += 1
            if known == 1 << width and width < 12:
                width += 1
    codes.append((end, width))
    bits, held, out = 0, 0, bytearray()
    for code, w in codes:
        bits |= code << held
        held += w
        while held >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            held -= 8
    if held:
        out.append(bits & 0xFF)
    return bytes(out)


def lying_gif(side):
    """A GIF whose logical screen is 1 x 1 and whose one frame is side x side, all of it coded."""
    data = lzw_run(side * side)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))
    return (b"GIF89a" + struct.pack("<HHBBB", 1, 1, 0x81, 0, 0) + bytes(12) +
            b"\x2C" + struct.pack("<HHHHB", 0, 0, side, side, 0) + b"\x02" + blocks + b"\x00;")


def grey_png(side):
    """A decodable grey PNG of side x side."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    squeeze = zlib.compressobj(9)
    row = bytes(side + 1)
    data = b"".join(squeeze.compress(row) for _ in range(side)) + squeeze.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", data) + chunk(b"IEND", b""))


def icon_holding(picture):
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(picture), 22) + picture


def laughs_svg(path):
    """An SVG whose text is entities within entities: its page never finishes it."""
    levels = ['<!ENTITY l0 "ha">'] + ['<!ENTITY l%d "%s">' % (i, "&l%d;" % (i - 1) * 10) for i in range(1, 10)]
    with open(path, "w") as f:
        f.write('<?xml version="1.0"?>\n<!DOCTYPE svg [%s]>\n' % "".join(levels))
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300"><text y="20">&l9;</text></svg>\n')
        f.write("<!--" + " " * PADDING + "-->\n")


class Ceiling:
    """Samples every web process of the program until stopped; `most` is the largest seen, in MiB."""

    def __init__(self, pid):
        self.pid, self.most, self.worst = pid, 0, ""
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.wait(0.05):
            for pid in descendants(self.pid):
                if name_of(pid).startswith("WebKit"):
                    held = rss_mib(pid)
                    if held > self.most:
                        self.most, self.worst = held, "%s %d" % (name_of(pid), pid)

    def end(self):
        self.stop.set()
        self.thread.join()


class PreviewHostileTest(PreviewWindow, unittest.TestCase):
    def start(self, folder="Pictures", env=None):
        made = self.start_program(folder, env)
        self.ceiling = Ceiling(self.pid)
        self.addCleanup(self.ceiling.end)
        return made

    def assert_under_ceiling(self):
        self.ceiling.end()
        self.assertLess(self.ceiling.most, CEILING_MIB, "%s held %d MiB" % (self.ceiling.worst, self.ceiling.most))

    def says_something(self, geometry):
        x, y, width, height = geometry
        return self.dark_pixels(x, y + 40, width, height // 2) > 20

    def shot(self, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            subprocess.run(["import", "-silent", "-window", "root", os.path.join(SHOTS, name)], env=self.env)

    def refusal(self):
        shown = self.program.invoke("peek_current")
        return shown and shown.get("too_large")

    def accent_box(self, geometry):
        """The bounding box of accent-coloured pixels in the lower half of the window, or None."""
        x, y, width, height = geometry
        out = subprocess.run(["import", "-silent", "-window", "root", "-crop",
                              "%dx%d+%d+%d" % (width, height // 2, x, y + height // 2), "-depth", "8", "txt:-"],
                             capture_output=True, text=True, env=self.env).stdout
        points = [(int(m.group(1)), int(m.group(2))) for m in re.finditer(r"^(\d+),(\d+):.*#([0-9A-F]{6})", out, re.M)
                  if near(m.group(3), ACCENT, 6)]
        if len(points) < 50:
            return None
        xs, ys = [p[0] for p in points], [p[1] for p in points]
        return x + min(xs), y + height // 2 + min(ys), x + max(xs), y + height // 2 + max(ys)

    def test_hostile_pictures_are_refused_from_their_headers(self):
        pictures = self.start()
        gif = lying_gif(SIDE)
        files = {
            "padded.jpg": grey_jpeg(SIDE, 320 * 1024),
            "lying.gif": gif + bytes(PADDING),
            "bomb.ico": icon_holding(grey_png(SIDE)) + bytes(PADDING),
            "inline.svg": ('<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">%s</svg>\n<!--%s-->' % (
                "".join('<image width="50" height="50" href="data:image/gif;base64,%s"/>' % base64.b64encode(gif).decode()
                        for _ in range(4)), " " * PADDING)).encode(),
        }
        for name, data in files.items():
            with open(os.path.join(pictures, name), "wb") as f:
                f.write(data)
        for name in files:
            shown = self.preview(os.path.join(pictures, name))
            self.assertEqual(self.refusal(), PICTURE_LIMIT, name)
            self.assertTrue(wait_until(lambda: self.says_something(shown), timeout=90), name + ": the page says why")
            if name == "inline.svg":
                self.shot("hostile-refused-en.png")
        self.assertIsNone(self.program.invoke("peek_close"))
        self.assert_under_ceiling()

    def a_page_that_never_finishes(self, language):
        folder = self.start(env={"LANG": language + ".UTF-8"})
        laughs = os.path.join(folder, "laughs.svg")
        laughs_svg(laughs)
        green = os.path.join(folder, "green.png")
        png(green, 0x33AA77)
        with open(green, "ab") as f:
            f.write(bytes(PADDING))
        main_pages = self.web_processes()
        shown = self.preview(laughs)
        page = wait_until(lambda: self.web_processes() - main_pages, timeout=60)
        self.assertEqual(len(page), 1, page)
        # The window's note, drawn by the window over the busy page.
        box = wait_until(lambda: self.accent_box(shown), timeout=60 + STILL_LOADING)
        self.assertTrue(box, "the still-loading note shows")
        return shown, page.pop(), box, green

    def test_a_page_that_never_finishes_gets_the_windows_note_and_close_ends_it(self):
        shown, page, box, green = self.a_page_that_never_finishes("en_US")
        self.shot("still-loading-en.png")
        left, top, right, bottom = box
        self.xdotool("mousemove", str((left + right) // 2), str((top + bottom) // 2), "click", "1")
        self.assertTrue(wait_until(lambda: self.program.invoke("peek_current") is None, timeout=30), "Close closed it")
        self.assertTrue(wait_until(lambda: not alive(page), timeout=30), "the busy page's process is ended")
        x, y, width, height = self.preview(green)
        self.assertTrue(wait_until(lambda: near(self.colour(x + width // 2, y + height // 2), "33AA77"), timeout=90),
                        "the next file shows in a fresh page")
        self.assertNotIn(page, self.web_processes())
        self.assert_under_ceiling()

    def test_the_note_in_japanese_and_korean(self):
        for language in ("ja_JP", "ko_KR"):
            with self.subTest(language):
                self.a_page_that_never_finishes(language)
                self.shot("still-loading-%s.png" % language[:2])
                self.program.close()
                self.ceiling.end()

    def test_a_video_past_the_thread_bound_is_stopped_with_a_message(self):
        videos = self.start("Videos", env=THREAD_BUDGET)
        tracks = os.path.join(videos, "tracks.webm")
        many_tracks_webm(tracks)
        shown = self.preview(tracks)
        self.assertTrue(wait_until(lambda: self.refusal() == {"limit": "threads", "amount": MEDIA_THREADS}, timeout=120),
                        "the video is stopped at its thread bound")
        self.assertTrue(wait_until(lambda: self.says_something(shown), timeout=90), "the page says why")
        self.shot("video-stopped-en.png")
        self.assertIsNone(self.program.invoke("peek_close"))
        self.assert_under_ceiling()


    def test_videos_ended_at_the_thread_bound_one_after_another_each_get_their_own_note(self):
        """Ends the program orders at a bound are not the page failing: more of them than the
        reload cap allows within its minute still leave the preview working, each video saying it
        is too large, never that the window stopped working."""
        videos = self.start("Videos", env=THREAD_BUDGET)
        records = lambda: [r for r in crash_records(self.program.data) if r["at"] == "web-process/threads:0:0"]
        for number in range(1, 3 * PAGE_RELOADS + 1):
            tracks = os.path.join(videos, "tracks-%d.webm" % number)
            many_tracks_webm(tracks)
            shown = self.preview(tracks)
            self.assertTrue(wait_until(lambda: self.refusal() == {"limit": "threads", "amount": MEDIA_THREADS}, timeout=120),
                            "video %d is stopped at its thread bound: %s" % (number, self.program.invoke("peek_current")))
            self.assertFalse(self.program.invoke("peek_current").get("failed"), "video %d" % number)
            # Enough of them were the shell's own ends of the page's process to pass the cap.
            if len(records()) > PAGE_RELOADS:
                break
        self.assertTrue(wait_until(lambda: len(records()) > PAGE_RELOADS, timeout=60), records())
        self.assertNotIn("keeps ending its process", self.program.driver_log())
        self.assertTrue(wait_until(lambda: self.says_something(shown), timeout=90), "the last video's page says why")
        self.shot("videos-stopped-en.png")
        self.assertIsNone(self.program.invoke("peek_close"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
