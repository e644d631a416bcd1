#!/usr/bin/python3
"""The preview waits by progress, and says what became of a file in its own words, in the real program:
- a 200 MiB PNG (noise around a square of one colour, made here) whose picture process is paused
  for 35 s while it decodes: the preview keeps waiting, never says it could not be shown, and shows
  the picture once the process goes on;
- a log file written to every 0.1 s while it is previewed: the preview says that it changed since
  it was opened (with its Open button), never that it could not be shown; in English, Japanese and
  Korean (screenshots in $BRISKLET_SCREENSHOTS when set).

Run as: preview_progress_test.py <path of the program> [unittest arguments]"""
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, HERE)
from pictures import noise_png  # noqa: E402
from preview_bounds_test import PreviewWindow, alive, children, name_of, near  # noqa: E402
from program_driver import wait_until  # noqa: E402

SHOTS = os.environ.get("BRISKLET_SCREENSHOTS")
SQUARE = 0x2E8B57


class PreviewProgressTest(PreviewWindow, unittest.TestCase):
    def test_a_picture_whose_process_is_paused_shows_once_it_goes_on(self):
        pictures = self.start_program("Pictures")
        large = os.path.join(pictures, "large.png")
        noise_png(large, 8800, 9000, SQUARE)
        self.assertGreater(os.path.getsize(large), 200 << 20)

        def decoding():
            return [pid for pid in children(self.pid) if name_of(pid) == "brisklet-pictur"]

        # Paused as soon as it starts: the page has asked for the picture and waits for it.
        x, y, width, height = self.preview(large)
        found = wait_until(decoding, timeout=120, step=0.02)
        self.assertTrue(found, "the picture process decodes the picture")
        process = found[0]
        os.kill(process, signal.SIGSTOP)
        self.addCleanup(lambda: alive(process) and os.kill(process, signal.SIGCONT))
        paused_until = time.monotonic() + 35
        while time.monotonic() < paused_until:
            shown = self.program.invoke("peek_current")
            self.assertFalse(shown["failed"], "never said to be unshowable while it waits")
            self.assertIsNone(shown["too_large"])
            self.assertTrue(alive(process), "the paused process is waited for")
            time.sleep(1)
        os.kill(process, signal.SIGCONT)
        self.assertTrue(wait_until(lambda: near(self.colour(x + width // 2, y + height // 2), "%06X" % SQUARE, 8),
                                   timeout=180), "the picture shows once its process goes on")
        self.assertFalse(self.program.invoke("peek_current")["failed"])

    def test_a_file_written_to_while_it_is_previewed_says_it_changed(self):
        for language in ("en", "ja", "ko"):
            with self.subTest(language=language):
                if language != "en":
                    self.program.close()
                locale = {"en": "en_US.UTF-8", "ja": "ja_JP.UTF-8", "ko": "ko_KR.UTF-8"}[language]
                logs = self.start_program("Logs", {"LANG": locale})
                self.assertEqual(self.program.invoke("app_info")["language"], language)
                log = os.path.join(logs, "service.log")
                with open(log, "w") as f:
                    f.write("service started\n" * 70_000)  # over 1 MiB: listed among the large files
                writing = threading.Event()

                def append():
                    while not writing.is_set():
                        with open(log, "a") as f:
                            f.write("%.1f a line\n" % time.monotonic())
                        time.sleep(0.1)

                self.assertEqual(self.program.show_by_scan("home", "service.log"), log)
                writer = threading.Thread(target=append, daemon=True)
                writer.start()
                try:
                    self.assertIsNone(self.program.invoke("peek_open", {"path": log, "caller": "main"}, timeout=120))
                    found = wait_until(lambda: self.xdotool("search", "--onlyvisible", "--name", "^service\\.log$").split())
                    self.assertTrue(found)
                    geometry = self.xdotool("getwindowgeometry", "--shell", found[0])
                    values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
                    area = (int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))
                    self.assertTrue(wait_until(lambda: self.accent_shown(area), timeout=90), "the page says why, with Open")
                    self.assertFalse(self.program.invoke("peek_current")["failed"])
                    if SHOTS:
                        os.makedirs(SHOTS, exist_ok=True)
                        subprocess.run(["import", "-silent", "-window", "root",
                                        os.path.join(SHOTS, "preview-changed-%s.png" % language)], env=self.env)
                finally:
                    writing.set()
                    writer.join()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
