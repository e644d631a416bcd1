#!/usr/bin/python3
"""A media server that cannot start, in the real program: its bind is refused (a library preloaded
into the program refuses it on the server's thread only). Every window is told why, a picture is
still previewed (read through the asset scheme), and no longer read once the next file shows; the
preview of a video says in the person's language that the media server did not start; the program
goes on answering.

With BRISKLET_SCREENSHOTS set, the preview is saved there in English, Japanese and Korean.

Run as: media_server_failure_test.py <path of the program> [unittest arguments]
(BRISKLET_MEDIA_BIND_REFUSAL names the preloaded library.)"""
import errno
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import Program, end_process, wait_until  # noqa: E402
from preview_bounds_test import PreviewWindow, near, png  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
REFUSAL = os.environ.get("BRISKLET_MEDIA_BIND_REFUSAL")
SHOTS = os.environ.get("BRISKLET_SCREENSHOTS")
# Over 1 MiB, so that the disk scan lists the files among the large ones.
PADDING = 1_100_000


class MediaServerFailureTest(PreviewWindow, unittest.TestCase):
    def setUp(self):
        if not REFUSAL:
            self.skipTest("BRISKLET_MEDIA_BIND_REFUSAL names no library")
        self.program = Program(PROGRAM, env={"LD_PRELOAD": REFUSAL}, window_manager=True)
        self.program.start()
        self.addCleanup(self.program.close)
        self.env = dict(self.program.env)
        # A desktop's compositor, as the preview is drawn on one.
        if shutil.which("xcompmgr"):
            compositor = subprocess.Popen(["xcompmgr", "-n"], env=self.env, stderr=subprocess.DEVNULL)
            self.addCleanup(end_process, compositor)
        self.documents = os.path.join(self.program.root, "Documents")
        os.makedirs(self.documents)

    def blue_below(self, x, y, height):
        """Whether a pixel of the column below (x, y) is the blue of a primary button."""
        out = subprocess.run(["import", "-silent", "-window", "root", "-crop", "1x%d+%d+%d" % (height, x, y),
                              "-depth", "8", "txt:-"], capture_output=True, text=True, env=self.env).stdout
        return any(int(c[0:2], 16) < 0x80 and int(c[4:6], 16) > 0xC0 for c in re.findall(r"#([0-9A-F]{6})", out))

    def test_windows_are_told_why_and_the_preview_of_a_video_says_so(self):
        program = self.program
        self.assertIsNone(program.script("return window.__briskletMediaBase ?? null;"))
        failure = program.script("return window.__briskletMediaFailure ?? null;")
        self.assertIsInstance(failure, str)
        self.assertIn(os.strerror(errno.EADDRNOTAVAIL), failure, "the window is told why")

        picture = os.path.join(self.documents, "green.png")
        png(picture, 0x33AA77)
        with open(picture, "ab") as f:
            f.write(b"\0" * PADDING)
        x, y, width, height = self.preview(picture)
        self.assertTrue(wait_until(lambda: near(self.colour(x + width // 2, y + height // 2), "33AA77"), timeout=90),
                        "a picture is still shown, read through the asset scheme")

        video = os.path.join(self.documents, "clip.webm")
        with open(video, "wb") as f:
            f.write(b"\x1aE\xdf\xa3" + os.urandom(PADDING))
        x, y, width, height = self.preview(video)
        # The message with its Open button draws where the video would play.
        self.assertTrue(wait_until(lambda: self.blue_below(x + width // 2, y + height // 2, 160), timeout=90),
                        "the video gives way to the message")
        self.assertEqual(program.invoke("peek_current")["name"], "clip.webm")
        for language in ("en", "ja", "ko"):
            self.assertEqual(program.invoke("set_language", {"language": language}), language)
            if SHOTS:
                os.makedirs(SHOTS, exist_ok=True)
                time.sleep(2)  # for the picture only: the preview draws its new language
                subprocess.run(["import", "-window", "root", os.path.join(SHOTS, "media-failure-%s.png" % language)],
                               env=self.env)
        self.assertIsNone(program.invoke("peek_close"))

    def test_a_large_picture_read_through_the_asset_scheme_stops_being_read_for_the_next_file(self):
        self.leave_a_large_picture(self.program_pid(), self.documents)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
