#!/usr/bin/python3
"""What a previewed file brings is bounded, in the real program:
- a 300 MiB PDF shows its first page after the program has read a small part of it, and a
  1.5 GiB file named .pdf is given up after a bounded part: neither the program nor a web or network process
  grows by anything near its size, closing the preview stops every read, and the next preview shows;
- a 400 MB picture (at the pixel budget), read whole before it is shown, is let go for the next file long before it has
  come whole;
- a text of one word and then blanks draws, and the next preview shows in the same page;
- a preview whose page does not answer when it is closed (its process stopped, as a page busy
  for ever looks) has its process ended, and the next preview shows in a fresh one;
- a preview whose page answers, playing a video whose header names 600 tracks (which the media
  threads set up and play, under the preview's thread bound), lets go of its work at the close or
  has its process ended, and the next preview shows;
- a preview opened right after a close keeps its page while the close's check runs, busy as the
  new file keeps it: the work is the new file's, and that preview's own close looks again.

Run as: preview_bounds_test.py <path of the program> [unittest arguments]"""
import os
import re
import signal
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import (Program, children, cpu_seconds, descendants, name_of, process_below,  # noqa: E402
                            wait_until)
from pictures import png  # noqa: E402
sys.path.insert(0, HERE)
from stuck_mount_test import product_constant  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
MIB = 1 << 20
# The PDF reader reads at most 32 MiB before a document opens; the pieces in flight add to it.
OPEN_BYTES = 32 * MIB
# A closed preview's page is looked at over this span, from this span after the close on.
BUSY_SPAN = product_constant("app/peek.h", "kPeekBusySpan") / 1000
# Tracks of a video that keeps its page busy: about a thread each, well under the thread bound a
# playing video is stopped at, also where the machine's task limits lower that bound (to a quarter
# of the smallest: a service's 4,915 tasks give 1,228).
BUSY_TRACKS = 600
assert BUSY_TRACKS * 2 < min(product_constant("app/peek.h", "kPeekMediaThreads"),
                             4915 // product_constant("app/shell/page_bounds.h", "kPageTaskShare"))


def allocate(f, size):
    """Gives the file `size` bytes of zeros, stored (so that a scan counts them) but never written."""
    os.posix_fallocate(f.fileno(), 0, size)


def pdf(path, rgb, padding=0):
    """A one-page PDF filled with `rgb` ("r g b"); with `padding`, an unused stream of that many
    zero bytes before the page."""
    content = b"%s rg 0 0 612 792 re f" % rgb.encode()
    with open(path, "wb") as f:
        allocate(f, padding + 4096)
        offsets = []

        def obj(body_start, hole=0, body_end=b""):
            offsets.append(f.tell())
            f.write(b"%d 0 obj\n" % len(offsets) + body_start)
            if hole:
                f.seek(hole, os.SEEK_CUR)
            f.write(body_end + b"\nendobj\n")

        f.write(b"%PDF-1.7\n")
        obj(b"<< /Type /Catalog /Pages 2 0 R >>")
        obj(b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>")
        obj(b"<< /Length %d >>\nstream\n" % padding, padding, b"\nendstream")
        obj(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>")
        obj(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        xref = f.tell()
        f.write(b"xref\n0 %d\n0000000000 65535 f \n" % (len(offsets) + 1))
        f.write(b"".join(b"%010d 00000 n \n" % at for at in offsets))
        f.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(offsets) + 1, xref))
        f.truncate(f.tell())


def many_tracks_webm(path, tracks=10_000, padding=0):
    """A small WebM whose header names `tracks` sound tracks, each with one block; with `padding`,
    a void element of that many bytes at its end."""
    def size(n):
        length = 1
        while n >= (1 << (7 * length)) - 1:
            length += 1
        return ((1 << (7 * length)) | n).to_bytes(length, "big")

    def element(ident, data):
        return ident + size(len(data)) + data

    def number(ident, value):
        return element(ident, value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big"))

    def real(ident, value):
        return element(ident, struct.pack(">d", value))

    header = element(b"\x1A\x45\xDF\xA3", element(b"\x42\x82", b"webm") + number(b"\x42\x87", 2) + number(b"\x42\x85", 2))
    info = element(b"\x15\x49\xA9\x66", number(b"\x2A\xD7\xB1", 1_000_000) + real(b"\x44\x89", 10_000.0))
    entries = b"".join(element(b"\xAE", number(b"\xD7", n) + number(b"\x73\xC5", n) + number(b"\x83", 2) +
                               element(b"\x86", b"A_PCM/INT/LIT") +
                               element(b"\xE1", real(b"\xB5", 8000.0) + number(b"\x9F", 1) + number(b"\x62\x64", 16)))
                       for n in range(1, tracks + 1))
    blocks = b"".join(element(b"\xA3", size(n) + struct.pack(">hB", 0, 0x80) + bytes(160)) for n in range(1, tracks + 1))
    cluster = element(b"\x1F\x43\xB6\x75", number(b"\xE7", 0) + blocks)
    with open(path, "wb") as f:
        # A segment of unknown size.
        f.write(header + b"\x18\x53\x80\x67\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF" + info +
                element(b"\x16\x54\xAE\x6B", entries) + cluster + (element(b"\xEC", bytes(padding)) if padding else b""))


# The light page's accent, which the Open button under the preview's message is drawn in.
ACCENT = "3A6FD8"


def near(colour, wanted, tolerance=3):
    return colour is not None and all(abs(int(colour[i:i + 2], 16) - int(wanted[i:i + 2], 16)) <= tolerance
                                      for i in (0, 2, 4))


def rss_mib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)) / 1024
    except (OSError, AttributeError):
        return 0


def read_bytes(pid):
    """Bytes the process has read from files so far (page cache reads too)."""
    with open("/proc/%d/io" % pid) as f:
        return int(re.search(r"rchar:\s+(\d+)", f.read()).group(1))


def busy(pid, span=1.0):
    """Whether the process used more than half a processor over `span` seconds."""
    before = cpu_seconds(pid)
    time.sleep(span)
    return cpu_seconds(pid) - before > span / 2


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[1][0] != "Z"
    except OSError:
        return False


def holds(pid, path):
    """Whether the process has `path` open."""
    try:
        return any(os.readlink(os.path.join("/proc/%d/fd" % pid, fd)) == path for fd in os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return False


class PreviewWindow:
    """The preview window on the display of `self.program`, whose environment is `self.env`."""

    def start_program(self, folder, env=None):
        """Starts the program (its pid in `self.pid`); answers the path of `folder`, made in its home."""
        self.program = Program(PROGRAM, env=env)
        self.program.start()
        self.addCleanup(self.program.close)
        made = os.path.join(self.program.root, folder)
        os.makedirs(made)
        self.env = dict(self.program.env)
        self.pid = self.program_pid()
        return made

    def program_pid(self):
        pid = process_below(os.getpid(), "brisklet")
        if pid is None:
            self.fail("no program process")
        return pid

    def accent_shown(self, geometry):
        """Whether the window at `geometry` (x, y, width, height) draws a button in ACCENT."""
        x, y, width, height = geometry
        out = subprocess.run(["import", "-silent", "-window", "root", "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                              "-depth", "8", "txt:-"], capture_output=True, text=True, env=self.env).stdout
        return sum(1 for colour in re.findall(r"#([0-9A-F]{6})", out) if near(colour, ACCENT, 10)) > 50

    def web_processes(self):
        return {pid for pid in descendants(self.pid) if name_of(pid).startswith("WebKitWebProces")}

    def leave_a_large_picture(self, pid, folder):
        """Previews a picture of 400 MB (as many pixels as the preview takes), read whole before it
        is shown, and moves to the next file while it comes: the program (or its picture process)
        lets go of it long before it has read it all."""
        large = os.path.join(folder, "large.bmp")
        width, height = 10000, 10000
        with open(large, "wb") as f:
            f.write(b"BM" + struct.pack("<IHHI", 54 + width * height * 4, 0, 0, 54) +
                    struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, width * height * 4, 2835, 2835, 0, 0))
            allocate(f, 54 + width * height * 4)
        after = os.path.join(folder, "after.png")
        png(after, 0x33AA77)
        with open(after, "ab") as f:
            f.write(b"\0" * 1_100_000)  # listed among the large files

        def readers():
            """The program, and its picture process while it decodes the picture at the window's size."""
            return [pid] + [child for child in children(pid) if name_of(child) == "brisklet-pictur"]

        def reading():
            return [reader for reader in readers() if holds(reader, large)]

        before = read_bytes(pid)
        self.preview(large)
        self.assertTrue(wait_until(reading, timeout=60), "the picture is being read")
        x, y, width, height = self.preview(after)
        self.assertTrue(wait_until(lambda: near(self.colour(x + width // 2, y + height // 2), "33AA77"), timeout=90),
                        "the next preview shows")
        self.assertTrue(wait_until(lambda: not reading(), timeout=120), "the picture is let go")
        self.assertLess(read_bytes(pid) - before, os.path.getsize(large) // 2,
                        "the picture stopped being read when the next file showed")

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], capture_output=True, text=True, env=self.env).stdout

    def shows(self, geometry, colour):
        """Whether the middle of the window at `geometry` comes to show `colour`."""
        x, y, width, height = geometry
        middle = (x + width // 2, y + height // 2)
        return wait_until(lambda: near(self.colour(*middle), colour), timeout=90)

    def picture(self, name, rgb):
        """A PNG of one colour in `self.documents`, padded so that the disk scan lists it among the large files."""
        path = os.path.join(self.documents, name)
        png(path, rgb)
        with open(path, "ab") as f:
            f.write(b"\0" * 1_100_000)
        return path

    def colour(self, x, y):
        found = re.search(r"#([0-9A-F]{6})", subprocess.run(
            ["import", "-silent", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
            capture_output=True, text=True, env=self.env).stdout)
        return found.group(1) if found else None

    def dark_pixels(self, x, y, width, height):
        """How many pixels of the area are dark (text on the light window)."""
        out = subprocess.run(["import", "-silent", "-window", "root", "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                              "-depth", "8", "txt:-"], capture_output=True, text=True, env=self.env).stdout
        return sum(1 for c in re.findall(r"#([0-9A-F]{6})", out) if max(int(c[i:i + 2], 16) for i in (0, 2, 4)) < 128)

    def preview(self, path):
        """Opens the preview of `path` (shown by a scan first); answers the window's geometry."""
        name = os.path.basename(path)
        self.assertEqual(self.program.show_by_scan("home", name), path)
        self.assertIsNone(self.program.invoke("peek_open", {"path": path, "caller": "main"}, timeout=120))
        found = wait_until(lambda: self.xdotool("search", "--onlyvisible", "--name", "^%s$" % re.escape(name)).split())
        self.assertTrue(found, name + " is previewed")
        size = re.search(r"Position: (\d+),(\d+).*\n.*Geometry: (\d+)x(\d+)", self.xdotool("getwindowgeometry", found[0]))
        return tuple(map(int, size.groups()))


class PreviewBoundsTest(PreviewWindow, unittest.TestCase):
    def setUp(self):
        self.documents = self.start_program("Documents")

    def close_with_page_stopped(self, page):
        """Stops the preview's page process `page`, as a page busy for ever looks, and closes the
        preview: the page does not answer the close, and its process is ended."""
        os.kill(page, signal.SIGSTOP)
        self.addCleanup(lambda: alive(page) and os.kill(page, signal.SIGCONT))
        self.assertIsNone(self.program.invoke("peek_close"))
        self.assertTrue(wait_until(lambda: not alive(page), timeout=60), "the unanswering page's process is ended")

    def test_a_large_pdf_is_read_by_ranges_and_a_huge_file_named_pdf_is_given_up(self):
        large = os.path.join(self.documents, "large.pdf")
        pdf(large, "0.2 0.6 0.3", padding=300 * MIB)
        huge = os.path.join(self.documents, "huge.pdf")
        with open(huge, "wb") as f:
            allocate(f, 1536 * MIB)
        after = os.path.join(self.documents, "after.pdf")
        pdf(after, "0.8 0.2 0.2", padding=2 * MIB)

        before = read_bytes(self.pid)
        self.assertTrue(self.shows(self.preview(large), "33994D"), "the first page of the 300 MiB PDF shows")
        self.assertLess(read_bytes(self.pid) - before, 64 * MIB, "the program read a small part of the file")

        # The file's bytes come from the media server through the web view's network process.
        network = {pid for pid in descendants(self.pid) if name_of(pid).startswith("WebKitNetworkP")}
        self.assertTrue(network)
        baseline = {pid: rss_mib(pid) for pid in [self.pid, *self.web_processes(), *network]}
        before = read_bytes(self.pid)
        most = {}

        def reading_ended():
            for pid in [self.pid, *self.web_processes(), *network]:
                most[pid] = max(most.get(pid, 0), rss_mib(pid))
            return not holds(self.pid, huge)

        self.preview(huge)
        # Given up, or still reading when it is closed: either way the reads end.
        self.assertIsNone(self.program.invoke("peek_close"))
        self.assertTrue(wait_until(reading_ended, timeout=60), "closing the preview ends the reads")
        read = read_bytes(self.pid) - before
        self.assertLess(read, 2 * OPEN_BYTES + 16 * MIB, "the program read a bounded part of the 1.5 GiB file")
        for pid, start in baseline.items():
            self.assertLess(most.get(pid, 0) - start, 256, "%s %d grew from %d MiB to %d MiB" % (
                name_of(pid), pid, start, most.get(pid, 0)))

        self.assertTrue(self.shows(self.preview(after), "CC3333"), "the next preview shows")

    def test_a_large_picture_left_for_the_next_file_stops_being_read(self):
        self.leave_a_large_picture(self.pid, self.documents)

    def test_a_text_of_blanks_draws_and_a_page_that_does_not_answer_is_renewed_on_close(self):
        blanks = os.path.join(self.documents, "blanks.txt")
        with open(blanks, "w") as f:
            f.write("word" + " " * 1_200_000)
        green, blue, red = (os.path.join(self.documents, n) for n in ("green.png", "blue.png", "red.png"))
        png(green, 0x33AA77)
        png(blue, 0x2050E0)
        png(red, 0xD04030)
        # Over 1 MiB, so that the disk scan lists them among the large files.
        for picture in (green, blue, red):
            with open(picture, "ab") as f:
                f.write(b"\0" * 1_100_000)
        main_pages = self.web_processes()

        x, y, width, height = self.preview(blanks)
        # The word at the top left of the body, below the header and the note.
        self.assertTrue(wait_until(lambda: self.dark_pixels(x, y + 40, 320, 160) > 20, timeout=90),
                        "the text draws")
        self.assertTrue(self.shows(self.preview(green), "33AA77"), "the next preview shows in the same page")
        peek_pages = self.web_processes() - main_pages
        self.assertEqual(len(peek_pages), 1, peek_pages)
        page = peek_pages.pop()

        # The page stops answering, as one busy for ever does; closing ends its process.
        self.close_with_page_stopped(page)
        self.assertTrue(self.shows(self.preview(blue), "2050E0"), "the next preview shows in a fresh page")
        self.assertTrue(self.web_processes() - main_pages)
        self.assertIsNone(self.program.invoke("peek_close"))
        # A page that answers keeps its process.
        renewed = self.web_processes() - main_pages
        self.assertTrue(self.shows(self.preview(red), "D04030"))
        self.assertEqual(self.web_processes() - main_pages, renewed)

    def test_a_closed_video_lets_go_of_its_work_or_its_page_is_ended(self):
        tracks = os.path.join(self.documents, "tracks.webm")
        many_tracks_webm(tracks, BUSY_TRACKS, 1_100_000)
        green = os.path.join(self.documents, "green.png")
        png(green, 0x33AA77)
        with open(green, "ab") as f:
            f.write(b"\0" * 1_100_000)
        main_pages = self.web_processes()

        self.preview(tracks)
        pages = wait_until(lambda: self.web_processes() - main_pages, timeout=60)
        self.assertEqual(len(pages), 1, pages)
        page = pages.pop()
        # The media threads pile up: the page is busy with them, not only with reading the header.
        self.assertTrue(wait_until(lambda: len(os.listdir("/proc/%d/task" % page)) > 200 and busy(page), timeout=90),
                        "the video keeps its page's process busy")
        # The page answers its close and lets go of the video; what its process still goes on doing
        # after it ends the process. Either way nothing of the video keeps a processor busy.
        self.assertIsNone(self.program.invoke("peek_close"))
        self.assertTrue(wait_until(lambda: not alive(page) or not busy(page), timeout=60),
                        "the closed video's work ends, or its page's process does")
        self.assertTrue(self.shows(self.preview(green), "33AA77"), "the next preview shows")
        self.assertTrue(self.web_processes() - main_pages)

    def test_a_preview_opened_right_after_a_close_keeps_its_page(self):
        green = os.path.join(self.documents, "green.png")
        png(green, 0x33AA77)
        with open(green, "ab") as f:
            f.write(b"\0" * 1_100_000)
        tracks = os.path.join(self.documents, "tracks.webm")
        many_tracks_webm(tracks, BUSY_TRACKS, 1_100_000)
        main_pages = self.web_processes()

        self.assertTrue(self.shows(self.preview(green), "33AA77"))
        self.assertIsNone(self.program.invoke("peek_close"))
        self.preview(tracks)
        page = wait_until(lambda: self.web_processes() - main_pages, timeout=60)
        self.assertEqual(len(page), 1, page)
        page = page.pop()
        self.assertTrue(wait_until(lambda: busy(page), timeout=90), "the video keeps its page's process busy")
        # The close's check is over well before this; the page showing the video is not ended by it.
        time.sleep(6 * BUSY_SPAN)
        self.assertTrue(alive(page), "the page of the preview opened after the close is kept")
        self.assertEqual(self.web_processes() - main_pages, {page})
        # Its own close looks at it again: stopped, as a page busy for ever looks (the video's own
        # work may be over by now), the page does not answer that close, and its process is ended.
        self.close_with_page_stopped(page)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
