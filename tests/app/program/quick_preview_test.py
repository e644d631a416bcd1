#!/usr/bin/python3
"""From the shortcut to a preview: the quick panel finds a document through the desktop's file index
(Tracker, over a folder of our own), Down then Space opens it in the preview window, Escape hides it
and the panel keeps the focus.

Run as: quick_preview_test.py <path of the program> <work folder> [unittest arguments]
The program's home is made in the work folder, which the indexer must be willing to index."""
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import wait_until  # noqa: E402

sys.path.insert(0, HERE)
from indexed_home import IndexedHome  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
WORK = sys.argv[2] if len(sys.argv) > 2 else tempfile.gettempdir()
DOCUMENT = "zebrafinch minutes.docx"
LIMIT = 90.0


def make_webm(path):
    """Two seconds of one colour (#2050E0), 320x240, VP8 in WebM, through GStreamer's own library."""
    gst = ctypes.CDLL("libgstreamer-1.0.so.0")
    gst.gst_init(None, None)
    gst.gst_parse_launch.restype = ctypes.c_void_p
    gst.gst_parse_launch.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    gst.gst_element_set_state.argtypes = [ctypes.c_void_p, ctypes.c_int]
    gst.gst_element_get_bus.restype = ctypes.c_void_p
    gst.gst_element_get_bus.argtypes = [ctypes.c_void_p]
    gst.gst_bus_timed_pop_filtered.restype = ctypes.POINTER(ctypes.c_int)
    gst.gst_bus_timed_pop_filtered.argtypes = [ctypes.c_void_p, ctypes.c_uint64, ctypes.c_int]
    pipeline = gst.gst_parse_launch(
        b"videotestsrc num-buffers=30 pattern=solid-color foreground-color=0xff2050e0 ! "
        b"video/x-raw,width=320,height=240,framerate=15/1 ! vp8enc ! webmmux ! filesink location=" + path.encode(), None)
    assert pipeline, "the encoding pipeline cannot be built (gstreamer1.0-plugins-good)"
    gst.gst_element_set_state(pipeline, 4)  # playing
    EOS, ERROR = 1, 2
    message = gst.gst_bus_timed_pop_filtered(gst.gst_element_get_bus(pipeline), 60 * 10**9, EOS | ERROR)
    ended = bool(message) and message[16] == EOS  # GstMessage.type, after the 64-byte mini-object
    gst.gst_element_set_state(pipeline, 1)  # null
    assert ended, "the video was not written"



def near(colour, wanted, tolerance=24):
    """Whether two six-hex-digit colours differ by at most `tolerance` in each channel."""
    return colour is not None and all(abs(int(colour[i:i + 2], 16) - int(wanted[i:i + 2], 16)) <= tolerance
                                      for i in (0, 2, 4))


class QuickPreviewTest(unittest.TestCase):
    def setUp(self):
        self.home = IndexedHome(PROGRAM, WORK)
        self.program = self.home.program
        self.addCleanup(self.program.close)
        self.fixture = self.home.fixture
        fixtures = os.path.join(ROOT, "tests", "fixtures", "zip")
        shutil.copy(os.path.join(fixtures, "report.docx"), os.path.join(self.fixture, DOCUMENT))
        shutil.copy(os.path.join(fixtures, "report.pdf"), os.path.join(self.fixture, "minutes.pdf"))
        subprocess.run(["convert", "-size", "64x48", "xc:#3a7", os.path.join(self.fixture, "minutes.png")], check=True)
        make_webm(os.path.join(self.fixture, "minutes.webm"))
        with open(os.path.join(self.fixture, "minutes.txt"), "w") as f:
            f.write("zebrafinch is said only inside this file\n")
        self.program.start()
        self.env = self.program.env
        self.run_in_session = self.home.run_in_session
        self.xdotool = self.home.xdotool
        self.panel = self.home.panel
        self.panel_stays = self.home.panel_stays
        self.shot = self.home.shot

    def indexed(self):
        return self.home.indexed("zebrafinch%20minutes.docx", "minutes.pdf", "minutes.png", "minutes.txt", "minutes.webm")

    def peek_window(self):
        found = self.xdotool("search", "--onlyvisible", "--name", "^%s$" % re.escape(DOCUMENT)).split()
        return found[0] if found else None

    def colour(self, x, y):
        """The screen's colour at (x, y) as six hex digits."""
        text = self.run_in_session("import", "-silent", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8",
                                   "txt:-")
        found = re.search(r"#([0-9A-F]{6})", text)
        return found.group(1) if found else None

    def results_naming(self, wanted):
        """The panel's runs, one for each pause in the typing, until one lists the files named
        `wanted` (in any order): that run and its names. A run the index did not answer in time (a
        loaded machine) is asked again, as the panel asks again only when the word changes."""
        while True:
            found = self.program.wait_event("search.files", "results", timeout=30)
            names = [os.path.basename(hit["path"]) for hit in found.get("hits", [])]
            if sorted(names) == sorted(wanted):
                return found, names
            if found.get("error"):
                self.xdotool("key", "space", "BackSpace")

    def test_shortcut_name_down_space_previews_and_escape_returns_to_the_panel(self):
        self.assertTrue(wait_until(self.indexed, timeout=150, step=0.5), "the index lists the fixture")

        shown = None
        for _ in range(8):  # the key may be grabbed a moment after the start
            self.xdotool("key", "ctrl+alt+space")
            shown = wait_until(self.panel, timeout=15)
            if shown:
                break
        self.assertTrue(shown, "the shortcut shows the panel")
        panel = shown[0]
        self.assertTrue(wait_until(lambda: self.xdotool("getwindowfocus") == panel, timeout=15), "the panel has the focus")

        # Keys pressed before the panel's page has loaded are lost: a letter that finds nothing is
        # typed until a search answers, then Escape clears the field.
        for _ in range(12):
            self.xdotool("key", "x")
            try:
                self.program.wait_event("search.files", "results", timeout=5)
                break
            except TimeoutError:
                pass
        else:
            self.fail("the panel never searched")
        self.xdotool("key", "Escape")
        self.assertTrue(self.panel_stays(), "Escape in a filled field only clears it")
        # Only the document's name holds the word; the text file holds it only in its contents.
        self.xdotool("type", "--delay", "60", "zebrafinch")
        self.assertTrue(wait_until(lambda: (self.panel() or (0, 0))[1] > 64, timeout=30), "the panel lists a result")
        found, _ = self.results_naming([DOCUMENT])
        self.assertEqual(os.path.dirname(found["hits"][0]["path"]), self.fixture)

        # One command: the view takes key events one at a time and in order, so Space finds the row
        # Down selected however long the page takes over Down.
        self.xdotool("key", "Down", "space")
        window = wait_until(self.peek_window, timeout=60)
        self.assertTrue(window, "Space opens the preview window titled with the document's name")
        current = self.program.invoke("peek_current")
        self.assertEqual((current["name"], current["native"]), (DOCUMENT, False))
        words = self.program.invoke("peek_document", timeout=60)
        self.assertEqual(words["blocks"][0], {"type": "paragraph", "text": "Quarterly report", "heading": 1})
        self.shot("quick-preview.png")
        self.assertTrue(self.panel_stays(), "the panel stays while the preview shows")

        self.xdotool("key", "Escape")
        self.assertTrue(wait_until(lambda: self.peek_window() is None, timeout=15), "Escape hides the preview")
        self.assertIsNone(self.program.invoke("peek_current"))
        shown = self.panel_stays()
        self.assertTrue(shown, "the panel is still shown")
        self.assertTrue(wait_until(lambda: self.xdotool("getwindowfocus") == shown[0], timeout=15),
                        "and keeps the focus")

        # With a preview open, Down previews the next row: a PDF (drawn by the page's own reader),
        # a picture, a video and a text file, each in the same window under its own name. The panel moves down
        # out of the preview's way, and keeps the focus.
        self.xdotool("key", "Escape")
        self.xdotool("type", "--delay", "60", "minutes")
        # The panel's own runs, one for each pause in the typing: the last one, for the whole word.
        _, names = self.results_naming([DOCUMENT, "minutes.pdf", "minutes.png", "minutes.txt", "minutes.webm"])
        self.xdotool("windowmove", shown[0], "280", "730")
        self.xdotool("key", "ctrl+y")  # the first row, without keyboard selection
        for i, name in enumerate(names):
            if i:
                self.xdotool("key", "Down")
            self.assertTrue(wait_until(lambda: (self.program.invoke("peek_current") or {}).get("name") == name), name)
            self.assertTrue(wait_until(lambda: self.xdotool("search", "--onlyvisible", "--name", "^%s$" % re.escape(name))),
                            "the window is titled " + name)
            if name.endswith(".png"):  # 64x48 in the middle of the window's body (y 143 to 710)
                self.assertTrue(wait_until(lambda: self.colour(640, 426) == "33AA77"), self.colour(640, 426))
            if name.endswith(".webm"):  # playing, in the middle of the body
                self.shot("quick-preview-webm.png")
                self.assertTrue(wait_until(lambda: near(self.colour(640, 426), "2050E0")), self.colour(640, 426))
            if name.endswith(".pdf"):  # the page, white on the window's ground, fills the width
                self.assertTrue(wait_until(lambda: self.colour(640, 650) == "FFFFFF" and self.colour(205, 650) != "FFFFFF"),
                                (self.colour(640, 650), self.colour(205, 650)))
            self.shot("quick-preview-%s.png" % name.split(".")[-1])
        self.assertEqual(self.xdotool("getwindowfocus"), shown[0])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
