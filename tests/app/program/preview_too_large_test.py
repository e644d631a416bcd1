#!/usr/bin/python3
"""A file refused by a limit says it is too large to preview, in the real program:
- a PNG of a few hundred bytes whose header claims 60000 x 60000 pixels is refused from its
  header before the preview's page is given it: no web process grows, and the page says why in
  the person's language;
- the same claim in a picture the program would decode itself (an XPM) is refused the same way,
  and asked for its thumbnail the picture process refuses it too: the program does not grow;
- a Word document whose body is larger than a part may be says it is too large to preview, in
  Japanese too, never that it has no text or no preview.

Run as: preview_too_large_test.py <path of the program> [unittest arguments]"""
import os
import struct
import sys
import subprocess
import unittest
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, HERE)
from preview_bounds_test import PreviewWindow, descendants, name_of, rss_mib  # noqa: E402
from program_driver import wait_until  # noqa: E402

SHOTS = os.environ.get("BRISKLET_SCREENSHOTS")
# Over 1 MiB, so that the disk scan lists the files among the large ones; trailing bytes that no
# reader of the header looks at.
PADDING = 1_100_000


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def bomb_png(path):
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 60000, 60000, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"\0" * 4096)) + chunk(b"IEND", b"") + b"\0" * PADDING)


def bomb_xpm(path):
    with open(path, "w") as f:
        f.write('/* XPM */\nstatic char *bomb[] = {\n"12000 12000 1 1",\n"  c #000000",\n')
        f.write("/*" + " " * PADDING + "*/\n")


def long_docx(path):
    """A Word document whose body is 33 MiB of XML: more than a part may be."""
    paragraph = "<w:p><w:r><w:t>a</w:t></w:r></w:p>"
    body = "<w:document><w:body>" + paragraph * (33 * 1024 * 1024 // len(paragraph)) + "</w:body></w:document>"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("word/document.xml", body)
        z.writestr("padding.bin", os.urandom(PADDING), zipfile.ZIP_STORED)


class PreviewTooLargeTest(PreviewWindow, unittest.TestCase):
    def start(self, env=None):
        self.pictures = self.start_program("Pictures", env)

    def says_something(self, geometry):
        """Whether the message area of the preview window shows text (dark pixels on the light page)."""
        x, y, width, height = geometry
        return self.dark_pixels(x, y + 40, width, height // 2) > 20

    def shot(self, name, geometry):
        self.assertTrue(wait_until(lambda: self.says_something(geometry), timeout=90), "the page says why")
        if not SHOTS:
            return
        os.makedirs(SHOTS, exist_ok=True)
        subprocess.run(["import", "-silent", "-window", "root", os.path.join(SHOTS, name)], env=self.env)

    def current_refusal(self):
        shown = self.program.invoke("peek_current")
        return shown and shown.get("too_large")

    def test_a_picture_over_the_pixel_budget_is_refused_from_its_header(self):
        self.start()
        png = os.path.join(self.pictures, "bomb.png")
        bomb_png(png)
        xpm = os.path.join(self.pictures, "bomb.xpm")
        bomb_xpm(xpm)
        before = {pid: rss_mib(pid) for pid in [self.pid, *self.web_processes()]}

        shown = self.preview(png)
        self.assertEqual(self.current_refusal(), {"limit": "pixels", "amount": 100})
        self.shot("too-large-en.png", shown)

        # The program decodes an XPM itself, in the picture process: refused there from its header too.
        self.preview(xpm)
        self.assertEqual(self.current_refusal(), {"limit": "pixels", "amount": 100})
        self.assertEqual(self.program.invoke("peek_thumbnail", timeout=60), {"limit": "pixels", "amount": 100})
        pictures = [pid for pid in descendants(self.pid) if name_of(pid) == "brisklet-pictur"]
        self.assertEqual(pictures, [], "the picture process has ended")

        for pid, start in before.items():
            self.assertLess(rss_mib(pid) - start, 256, "%s %d grew from %d MiB to %d MiB" % (
                name_of(pid), pid, start, rss_mib(pid)))
        self.assertIsNone(self.program.invoke("peek_close"))

    def test_the_refusal_in_japanese(self):
        self.start({"LANG": "ja_JP.UTF-8"})
        self.assertEqual(self.program.invoke("app_info")["language"], "ja")
        png = os.path.join(self.pictures, "bomb.png")
        bomb_png(png)
        shown = self.preview(png)
        self.assertEqual(self.current_refusal(), {"limit": "pixels", "amount": 100})
        self.shot("too-large-ja.png", shown)

        docx = os.path.join(self.pictures, "long.docx")
        long_docx(docx)
        shown = self.preview(docx)
        self.assertEqual(self.program.invoke("peek_document", timeout=60), {"limit": "part", "amount": 32})
        self.shot("too-large-part-ja.png", shown)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
