#!/usr/bin/python3
"""Name search while the desktop's file indexer is stopped (SIGSTOP): the Search page and the quick
panel end their searches within seconds and say that the index is not answering; once the indexer
runs again (SIGCONT), names are found again.

Run as: index_stopped_test.py <path of the program> <work folder> [unittest arguments]
The program's home is made in the work folder, which the indexer must be willing to index."""
import os
import signal
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import wait_until  # noqa: E402

sys.path.insert(0, HERE)
from indexed_home import SETTINGS, IndexedHome  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
WORK = sys.argv[2] if len(sys.argv) > 2 else tempfile.gettempdir()
NOT_ANSWERING = "error.search.index_not_answering"
NOT_ANSWERING_TEXT = "The desktop index is not answering"
# The index helper's reply deadline (core/search/helper_slot.h), in seconds. The limits below give
# it a wide margin: they tell a search that ends from one that waits on the stopped indexer for
# good, and a loaded machine must not decide.
REPLY_DEADLINE = 5.0
MARGIN = 6
ENDS_WITHIN = REPLY_DEADLINE * MARGIN
# Once the indexer runs again, how long searches are asked until one finds names.
FOUND_AGAIN_WITHIN = ENDS_WITHIN * 4


class IndexStoppedTest(unittest.TestCase):
    def setUp(self):
        self.home = IndexedHome(PROGRAM, WORK)
        self.program = self.home.program
        self.addCleanup(self.program.close)
        with open(os.path.join(self.program.data, "config.toml"), "w") as f:  # past the onboarding
            f.write('mode = "companion"\nnotice_version = 10\n' + SETTINGS)
        for name in ("quokka ledger.txt", "quokka notes.txt"):
            with open(os.path.join(self.home.fixture, name), "w") as f:
                f.write("x\n")
        self.program.start()
        self.xdotool = self.home.xdotool
        self.panel = self.home.panel

    def indexed(self):
        return self.home.indexed("quokka%20ledger.txt", "quokka%20notes.txt")

    def events_seen(self):
        return self.program.script("return window.__briskletDriver.events.length;")

    def results_after(self, before, limit):
        """The payload of the first "results" event after the first `before` events, or None."""
        return wait_until(lambda: self.program.script(
            "const e = window.__briskletDriver.events.slice(arguments[0]).find("
            "(m) => m.module === 'search.files' && m.name === 'results'); return e && e.payload;", before), limit, 0.05)

    def page_search(self, query):
        self.program.script("const q = document.querySelector('.search-query'); q.value = arguments[0];"
                            "q.dispatchEvent(new Event('input'));", query)

    def names(self, payload):
        return sorted(os.path.basename(hit["path"]) for hit in (payload or {}).get("hits", []))

    def test_searches_end_and_say_why_while_the_indexer_is_stopped(self):
        self.assertTrue(wait_until(self.indexed, timeout=150, step=0.5), "the index lists the fixture")
        miner = self.home.miner()
        self.assertIsNotNone(miner, "the indexer runs on this session's bus")

        # The quick panel, shown and answering while the indexer runs.
        shown = None
        for _ in range(8):  # the key may be grabbed a moment after the start
            self.xdotool("key", "ctrl+alt+space")
            shown = wait_until(self.panel, timeout=15)
            if shown:
                break
        self.assertTrue(shown, "the shortcut shows the panel")
        for _ in range(12):  # keys typed before the panel's page has loaded are lost
            before = self.events_seen()
            self.xdotool("key", "x")
            if self.results_after(before, 5):
                break
        else:
            self.fail("the panel never searched")
        self.xdotool("key", "Escape")

        os.kill(miner, signal.SIGSTOP)
        self.addCleanup(os.kill, miner, signal.SIGCONT)

        # The quick panel: the search ends and the panel says why.
        before = self.events_seen()
        start = time.monotonic()
        self.xdotool("type", "--delay", "40", "quokka")
        failed = None
        while time.monotonic() - start < ENDS_WITHIN * 2 and not failed:
            payload = self.results_after(before, ENDS_WITHIN)
            self.assertIsNotNone(payload, "the panel's search ended")
            before = self.events_seen()
            if payload.get("error", {}).get("key") == NOT_ANSWERING:
                failed = payload
        self.assertTrue(failed, "the panel's search says the index is not answering")
        self.assertTrue(wait_until(lambda: (self.panel() or (0, 0))[1] > 64, timeout=10), "the panel shows a line")
        self.home.shot("index-stopped-quick.png")

        # The Search page: the search ends in seconds with the message, and so does the next one.
        self.program.script("document.getElementById('tab-search').click();")
        self.assertTrue(wait_until(lambda: self.program.script("return !!document.querySelector('.search-query');"),
                                   10, 0.1))
        for query in ("quokka", "quokka l"):
            before = self.events_seen()
            self.page_search(query)
            payload = self.results_after(before, ENDS_WITHIN)
            self.assertIsNotNone(payload, "the page's search for %r ended" % query)
            self.assertEqual(payload.get("error"), {"key": NOT_ANSWERING}, query)
            self.assertEqual(wait_until(lambda: self.program.script(
                "const p = document.querySelector('.search-error'); return p && p.textContent;"), 10, 0.1),
                NOT_ANSWERING_TEXT)

        # The indexer runs again: names are found again. The indexer may take a while to answer
        # after its stop, so the page searches again until one search finds them.
        os.kill(miner, signal.SIGCONT)
        found = None
        queries = ("quokka", "quokka ledger")
        tries = 0
        start = time.monotonic()
        while found is None and time.monotonic() - start < FOUND_AGAIN_WITHIN:
            before = self.events_seen()
            self.page_search(queries[tries % 2])
            tries += 1
            payload = self.results_after(before, ENDS_WITHIN)
            if payload and "error" not in payload and "quokka ledger.txt" in self.names(payload):
                found = self.names(payload)
        self.assertIn("quokka ledger.txt", found or [], "the page finds names again (%d searches)" % tries)
        self.assertTrue(wait_until(lambda: self.program.script(
            "return !document.querySelector('.search-error');"), ENDS_WITHIN, 0.1))

        before = self.events_seen()
        self.xdotool("type", "--delay", "40", " notes")
        names = None
        start = time.monotonic()
        while names != ["quokka notes.txt"] and time.monotonic() - start < FOUND_AGAIN_WITHIN:
            # The panel's own runs, one for each pause in the typing.
            payload = self.results_after(before, ENDS_WITHIN)
            self.assertIsNotNone(payload, "the panel searched again")
            before = self.events_seen()
            names = self.names(payload)
            if "error" in payload:  # still coming back: the same query typed again
                self.xdotool("key", "BackSpace")
                self.xdotool("type", "s")
        self.assertEqual(names, ["quokka notes.txt"], "the panel finds names again")
        self.home.shot("index-stopped-quick-again.png")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
