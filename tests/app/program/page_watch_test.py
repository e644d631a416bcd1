#!/usr/bin/python3
"""The program itself holds each page process to its bounds, in the real program:
- a page that keeps taking memory stays past its memory bound for no more than about a second,
  sampled every 0.1 s: its process is ended, recorded once as ended for its memory, and the page
  comes back in a fresh one;
- a video whose tracks keep making threads, left for a picture: its page's threads fall within 2 s of
  the move (its players let go of, or the page renewed before the picture is given to it), and the
  page that shows the picture is never ended;
- a file put in the checked file's place right after the check (written into it, or renamed over
  it) is refused, or the checked file is what shows: the other file never reaches the decoder;
- a window closed while its page process is stopped ends that process.

Run as: page_watch_test.py <path of the program> [unittest arguments]"""
import os
import re
import signal
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import Program, crash_records, wait_until  # noqa: E402
sys.path.insert(0, HERE)
from preview_hostile_test import lying_gif  # noqa: E402
from preview_bounds_test import PreviewWindow, alive, many_tracks_webm, near, png, rss_mib  # noqa: E402
from stuck_mount_test import product_constant  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
MEMORY_BOUND_MIB = product_constant("app/shell/shell.h", "kWebMemoryLimitMiB")
# How long a page may be seen over its bound: the watch looks at a page at least once a second
# (its slowest pace), and a machine many times over its cores delays the look and the freeing of
# the ended process; three of its looks are the margin.
OVER_BOUND_SECONDS = 3 * product_constant("app/shell/page_bounds.h", "kPageWatchStill") / 1000
# The video below pushes its page towards the thread bound: the bound is lowered (BRISKLET_PAGE_THREADS)
# to a task budget of the test's own, a small share of the machine's task limit, still well above
# the 300 threads the move waits for.
THREAD_BOUND = min(product_constant("app/shell/shell.h", "kWebThreadLimit"), 800)
# The accent of the preview's buttons (light theme): a message with its Open button is drawn.
ACCENT = "3A6FD8"


def threads(pid):
    try:
        return len(os.listdir("/proc/%d/task" % pid))
    except OSError:
        return 0


def listed(path, size=1_100_000):
    """Pads the file past 1 MiB, so that the disk scan lists it among the large files."""
    with open(path, "ab") as f:
        f.write(b"\0" * size)
    return path


class PageWatchTest(PreviewWindow, unittest.TestCase):
    def setUp(self):
        self.documents = self.start_program("Documents", env={"BRISKLET_PAGE_THREADS": str(THREAD_BOUND)})
        self.main_pages = self.web_processes()

    def peek_pages(self):
        return self.web_processes() - self.main_pages

    def accent_shown(self, geometry):
        x, y, width, height = geometry
        out = subprocess.run(["import", "-silent", "-window", "root", "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                              "-depth", "8", "txt:-"], capture_output=True, text=True, env=self.env).stdout
        return sum(1 for c in re.findall(r"#([0-9A-F]{6})", out) if near(c, ACCENT, 10)) > 50

    def shows(self, geometry, colour):
        x, y, width, height = geometry
        return wait_until(lambda: near(self.colour(x + width // 2, y + height // 2), colour), timeout=90)

    def test_a_page_that_keeps_growing_is_ended_within_a_second_and_comes_back(self):
        main = wait_until(lambda: self.web_processes(), timeout=60)
        self.assertEqual(len(main), 1, main)
        page = main.pop()
        samples = []  # (time, the page process's size in MiB), every 0.1 s
        sampling = threading.Event()

        def sample():
            while not sampling.is_set() and alive(page):
                samples.append((time.monotonic(), rss_mib(page)))
                time.sleep(0.1)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        self.addCleanup(sampler.join)
        self.addCleanup(sampling.set)
        # The page keeps taking memory, 32 MiB at a time, as a decoder filling frames does.
        self.program.script("window.held = []; setInterval(() => window.held.push(new Uint8Array(32 << 20).fill(1)), 20);"
                            " return 1")
        self.assertTrue(wait_until(lambda: not alive(page), timeout=120), "the growing page's process is ended")
        sampling.set()
        sampler.join()
        longest, over_since = 0.0, None
        for at, size in samples:
            if size > MEMORY_BOUND_MIB + 256:
                over_since = at if over_since is None else over_since
                longest = max(longest, at - over_since)
            else:
                over_since = None
        most = max(size for _, size in samples)
        # Ended for its memory (below): it passed its bound, between two samples maybe.
        self.assertGreater(most, MEMORY_BOUND_MIB / 2, "the page grew")
        self.assertLess(longest, OVER_BOUND_SECONDS, "over its bound for %.1f s (at most %d MiB)" % (longest, most))
        # Ended for its memory, recorded once, and loaded again in a fresh process.
        at_memory = lambda: [r for r in crash_records(self.program.data) if r["at"] == "web-process/memory:0:0"]
        self.assertTrue(wait_until(lambda: at_memory(), timeout=60), crash_records(self.program.data))
        self.assertEqual([r["thread"] for r in at_memory()], ["main"])
        self.assertTrue(wait_until(lambda: {p for p in self.web_processes() if p != page}, timeout=60))

    def test_a_left_video_lets_go_of_its_threads_and_the_next_file_keeps_its_page(self):
        tracks = os.path.join(self.documents, "tracks.webm")
        many_tracks_webm(tracks, 10_000, 1_100_000)
        green = os.path.join(self.documents, "green.png")
        png(green, 0x33AA77)
        listed(green)

        self.preview(tracks)
        page = wait_until(lambda: self.peek_pages(), timeout=60)
        self.assertEqual(len(page), 1, page)
        page = page.pop()
        self.assertTrue(wait_until(lambda: threads(page) > 100, timeout=120, step=0.05), "the video plays")
        # The scan that showed the video listed the picture too: shown by the module now, without
        # a scan, the move comes as soon as the video makes threads, well before its page's bound.
        rows = self.program.invoke("module_call", {"id": "disk.usage", "method": "large_files"})
        node = [r["id"] for r in rows if r["path"].endswith("/green.png")]
        self.assertEqual(len(node), 1, rows)
        green = self.program.invoke("module_call", {"id": "disk.usage", "method": "preview", "args": {"node": node[0]}})["path"]
        self.assertTrue(wait_until(lambda: threads(page) > 300, timeout=120, step=0.05), "the video makes threads")
        ended_before = crash_records(self.program.data)
        at_move = threads(page)
        moved = time.monotonic()
        self.assertIsNone(self.program.invoke("peek_open", {"path": green, "caller": "main"}, timeout=120))
        samples = []

        def fell():
            count = threads(page) if alive(page) else 0
            samples.append((round(time.monotonic() - moved, 2), count))
            return count < at_move

        self.assertTrue(wait_until(fell, timeout=60, step=0.1), "threads still at %d or more: %s" % (at_move, samples[-5:]))
        self.assertLess(samples[-1][0], 2.0, "the threads fell within 2 s of the move: %s" % samples)
        found = wait_until(lambda: self.xdotool("search", "--onlyvisible", "--name", "^green\\.png$").split())
        self.assertTrue(found)
        geometry = re.search(r"Position: (\d+),(\d+).*\n.*Geometry: (\d+)x(\d+)", self.xdotool("getwindowgeometry", found[0]))
        self.assertTrue(self.shows(tuple(map(int, geometry.groups())), "33AA77"), "the picture shows")
        showing = self.peek_pages()
        self.assertEqual(len(showing), 1, showing)
        showing = showing.pop()
        # The page that shows the picture goes on showing it: nothing the video left ends it.
        time.sleep(5)
        self.assertTrue(alive(showing), "the picture's page is not ended")
        self.assertLess(threads(showing), THREAD_BOUND // 2)
        # The next file is given only to a page whose threads stopped growing; a page that still
        # grows is renewed first. On a busy machine the left video's page may reach its thread
        # bound before its renewal comes: it is then ended while still the video's, once, and the
        # picture shows in the fresh page, which nothing ends.
        after = [r for r in crash_records(self.program.data) if r not in ended_before]
        self.assertLessEqual(len(after), 1, after)
        if after:
            self.assertEqual(after[0]["at"], "web-process/threads:0:0", after)
            self.assertFalse(alive(page), "the ended page is the video's")
            self.assertNotEqual(showing, page)

    def test_a_file_put_in_the_checked_files_place_is_refused_or_the_checked_file_shows(self):
        for way in ("written into it", "renamed over it"):
            with self.subTest(way=way):
                checked = os.path.join(self.documents, "checked-%s.png" % way.split()[0])
                png(checked, 0x33AA77)
                listed(checked)
                bomb = lying_gif(23000)  # every row coded: decoded, it takes about 2 GiB
                self.assertEqual(self.program.show_by_scan("home", os.path.basename(checked)), checked)
                self.assertIsNone(self.program.invoke("peek_open", {"path": checked, "caller": "main"}, timeout=120))
                if way == "written into it":
                    with open(checked, "r+b") as f:
                        f.write(bomb)
                        f.truncate()
                else:
                    other = checked + ".new"
                    with open(other, "wb") as f:
                        f.write(bomb)
                    os.rename(other, checked)
                name = os.path.basename(checked)
                found = wait_until(lambda: self.xdotool("search", "--onlyvisible", "--name", "^%s$" % re.escape(name)).split())
                self.assertTrue(found)
                size = re.search(r"Position: (\d+),(\d+).*\n.*Geometry: (\d+)x(\d+)", self.xdotool("getwindowgeometry", found[0]))
                x, y, width, height = map(int, size.groups())
                most = 0

                def settled():
                    nonlocal most
                    most = max([most] + [rss_mib(pid) for pid in self.peek_pages()])
                    return near(self.colour(x + width // 2, y + height // 2), "33AA77") or \
                        self.accent_shown((x, y, width, height))

                self.assertTrue(wait_until(settled, timeout=90), "the checked file shows, or the preview says it could not")
                self.assertLess(most, MEMORY_BOUND_MIB / 2, "the file put in its place was never decoded")
                self.assertIsNone(self.program.invoke("peek_close"))

    def test_a_window_closed_while_its_page_is_stopped_ends_that_page(self):
        self.program.close()
        self.program = Program(PROGRAM, window_manager=True)
        self.program.start()
        self.addCleanup(self.program.close)
        self.env = dict(self.program.env)
        self.pid = self.program_pid()
        pages = wait_until(lambda: self.web_processes(), timeout=60)
        self.assertEqual(len(pages), 1, pages)
        page = pages.pop()
        main = wait_until(lambda: self.xdotool("search", "--onlyvisible", "--name", "^Brisklet$").split(), timeout=60)
        self.assertTrue(main)
        os.kill(page, signal.SIGSTOP)
        self.addCleanup(lambda: alive(page) and os.kill(page, signal.SIGCONT))
        for _ in range(10):
            self.xdotool("windowactivate", "--sync", main[0])
            self.xdotool("key", "--clearmodifiers", "alt+F4")
            if wait_until(lambda: not self.xdotool("search", "--onlyvisible", "--name", "^Brisklet$").split(), timeout=10):
                break
        self.assertTrue(wait_until(lambda: not alive(page), timeout=60), "the stopped page's process is ended")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
