#!/usr/bin/python3
"""A large file read whole by a page, in the real program: it comes through the window's media
server whole and intact (every byte, in order), and the server answers only the window's token for
its admitted files.

Run as: large_answer_test.py <path of the program> [unittest arguments]"""
import hashlib
import os
import random
import sys
import unittest
from urllib.parse import quote

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import Program  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"

# Fetches `url` whole; its length, status and SHA-256, or the error.
FETCH = """
const [url, done] = arguments;
fetch(url).then(async (r) => {
  const bytes = await r.arrayBuffer();
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  done({ status: r.status, length: bytes.byteLength, sha: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("") });
}, (e) => done({ error: String(e) }));
"""


class LargeAnswerTest(unittest.TestCase):
    def test_a_large_file_arrives_whole_and_only_for_the_windows_token(self):
        with Program(PROGRAM) as program:
            documents = os.path.join(program.root, "Documents")
            os.makedirs(documents)
            path = os.path.join(documents, "large.bin")
            # Several of the server's read batches, and no repeating pattern: a piece sent twice,
            # dropped or out of order changes the digest.
            content = random.Random(56).randbytes(23 * (1 << 20) + 4321)
            with open(path, "wb") as f:
                f.write(content)
            other = os.path.join(documents, "other.bin")
            with open(other, "wb") as f:
                f.write(b"not admitted")
            shown = program.show_by_scan("home", "large.bin")
            program.invoke("allow_preview", {"path": shown})
            base = program.script("return window.__briskletMediaBase")
            self.assertRegex(base, r"^http://127\.0\.0\.1:\d+/[0-9a-f]{32}/$")

            answer = program.script(FETCH, base + quote(shown, safe=""), asynchronous=True)
            self.assertEqual(answer, {"status": 200, "length": len(content), "sha": hashlib.sha256(content).hexdigest()})

            origin = base[: base.index("/", len("http://"))]
            for url in (base + quote(other, safe=""), origin + "/" + "0" * 32 + "/" + quote(shown, safe="")):
                # A refusal carries no file's headers, so the page cannot even read its status.
                answer = program.script(FETCH, url, asynchronous=True)
                self.assertTrue("error" in answer or answer.get("status") == 404, (url, answer))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
