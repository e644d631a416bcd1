#!/usr/bin/python3
"""Name search while the desktop's file indexer is still starting: the Search page says the index
is being built instead of "Nothing found", and the same search, never typed again, finds the file
once the indexer has it.

The indexer is held in its start-up sleep (an hour long) for the first search; then that sleep is
set to none and the indexer ended, and the search's next question to the index starts it again.

Run as: index_building_test.py <path of the program> <work folder> [unittest arguments]
The program's home is made in the work folder, which the indexer must be willing to index."""
import os
import signal
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from indexer_priority import ordinary_priority  # noqa: E402
from program_driver import wait_until  # noqa: E402

sys.path.insert(0, HERE)
from indexed_home import SETTINGS, IndexedHome  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
WORK = sys.argv[2] if len(sys.argv) > 2 else tempfile.gettempdir()
LIMIT = 240.0
NAME = "kestrel plan.txt"
LANGUAGE = os.environ.get("BRISKLET_TEST_LANGUAGE", "en")


class IndexBuildingTest(unittest.TestCase):
    def setUp(self):
        self.home = IndexedHome(PROGRAM, WORK)
        self.program = self.home.program
        self.addCleanup(self.program.close)
        with open(os.path.join(self.program.data, "config.toml"), "w") as f:  # past the onboarding
            f.write('mode = "companion"\nnotice_version = 10\nlanguage = "%s"\n' % LANGUAGE + SETTINGS)
        with open(os.path.join(self.home.fixture, NAME), "w") as f:
            f.write("x\n")
        self.keyfile = os.path.join(self.program.root, "config", "glib-2.0", "settings", "keyfile")
        self.set_start_sleep(3600)
        self.program.start()

    def set_start_sleep(self, seconds):
        with open(self.keyfile) as f:
            text = f.read()
        with open(self.keyfile, "w") as f:
            f.write("\n".join("initial-sleep=%d" % seconds if line.startswith("initial-sleep=") else line
                              for line in text.split("\n")))

    def results(self):
        # The indexer sets its threads to idle priority: on a busy machine it would answer no
        # question, and every search would say the index does not answer.
        ordinary_priority(self.program.env.get("DBUS_SESSION_BUS_ADDRESS"))
        return self.program.script(
            "return window.__briskletDriver.events.filter((m) => m.module === 'search.files' && m.name === 'results')"
            ".map((m) => m.payload);")

    def lines(self):
        return self.program.script("return [...document.querySelectorAll('.search-line')].map((l) => l.textContent);")

    def names(self, payload):
        return [os.path.basename(hit["path"]) for hit in payload.get("hits", [])]

    def test_the_search_says_the_index_is_being_built_and_finds_the_file_once_it_is(self):
        self.assertTrue(wait_until(lambda: self.program.script(
            "const tab = document.getElementById('tab-search'); tab && tab.click();"
            "return !!document.querySelector('.search-query');"), timeout=LIMIT), "the Search page shows")
        self.program.script("const q = document.querySelector('.search-query'); q.value = arguments[0];"
                            "q.dispatchEvent(new Event('input'));", "kestrel")
        # The answer comes while the indexer sleeps: no file, and the index said to be building. (The
        # indexer's first start may outlast the helper's reply deadline: the page then asks again.)
        first = wait_until(lambda: next((p for p in self.results() if p.get("indexing")), None), timeout=LIMIT)
        self.assertIsNotNone(first, "the search says the index is being built: %s" % self.results())
        self.assertEqual(self.names(first), [])
        self.assertTrue(wait_until(lambda: any("index" in line.lower() or "インデックス" in line or "색인" in line
                                                   for line in self.lines()), timeout=LIMIT), self.lines())
        self.assertNotIn("Nothing found.", self.lines())
        self.home.shot("index-building-%s.png" % LANGUAGE)

        # The indexer starts again without its sleep when the search next asks the index.
        self.set_start_sleep(0)
        miner = self.home.miner()
        self.assertIsNotNone(miner, "the indexer runs on this session's bus")
        os.kill(miner, signal.SIGTERM)
        found = wait_until(lambda: next((p for p in self.results() if NAME in self.names(p)), None), timeout=LIMIT)
        self.assertIsNotNone(found, "the file is found without typing again: %s" % self.results())
        done = wait_until(lambda: next((p for p in self.results() if NAME in self.names(p) and not p.get("indexing")), None),
                          timeout=LIMIT)
        self.assertIsNotNone(done, "the index says it is done: %s" % self.results()[-3:])
        self.assertTrue(wait_until(lambda: self.program.script(
            "return [...document.querySelectorAll('.search-row .search-name')].map((r) => r.textContent);") == [NAME],
            timeout=LIMIT))
        self.home.shot("index-built-%s.png" % LANGUAGE)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
