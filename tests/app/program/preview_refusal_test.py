#!/usr/bin/python3
"""The preview shows a file and never runs it, and no window leaves its own pages, in the real
program with a loopback listener standing for anything a page could reach:
- a shown "report.pdf" replaced by a link to an HTML page with a script is refused, and the
  listener hears nothing;
- a file admitted for the preview window cannot be read through the asset scheme from the main
  window, and the main window cannot be sent to an outside address.

Run as: preview_refusal_test.py <path of the program> [unittest arguments]"""
import os
import socket
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import BridgeError, Program  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
# How long a page is given to reach the listener before its silence counts.
QUIET = 4.0


class Listener:
    """A TCP listener on the loopback address that records every connection it is given."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.port = self.server.getsockname()[1]
        self.heard = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            connection.settimeout(2)
            try:
                self.heard.append(connection.recv(4096).decode("latin-1").split("\r\n")[0])
            except OSError:
                self.heard.append("(connection)")
            connection.close()

    def close(self):
        self.server.close()


class PreviewRefusalTest(unittest.TestCase):
    def test_a_shown_file_replaced_by_a_link_to_a_page_is_refused_and_nothing_is_reached(self):
        listener = Listener()
        self.addCleanup(listener.close)
        with Program(PROGRAM) as program:
            documents = os.path.join(program.root, "Documents")
            os.makedirs(documents)
            report = os.path.join(documents, "report.pdf")
            # Over 1 MiB, so that the disk scan lists it among the large files.
            with open(report, "wb") as f:
                f.write(b"%PDF-1.4\n" + b"%" * 1_200_000 + b"\n%%EOF\n")
            page = os.path.join(program.root, "page.html")
            with open(page, "w") as f:
                f.write("<!doctype html><script>fetch('http://127.0.0.1:%d/fetch');"
                        "new Image().src = 'http://127.0.0.1:%d/image';</script>" % (listener.port, listener.port))

            self.assertEqual(program.show_by_scan("home", "report.pdf"), report)

            # The file as shown opens; the preview window's admission is its own.
            self.assertIsNone(program.invoke("peek_open", {"path": report, "caller": "main"}, timeout=120))
            self.assertEqual(program.invoke("peek_current")["name"], "report.pdf")
            status = program.script(
                "const done = arguments[arguments.length - 1];"
                "fetch('asset://localhost/' + encodeURIComponent(arguments[0])).then((r) => done(r.status), (e) => done(String(e)));",
                report, asynchronous=True)
            self.assertEqual(status, 403, "the main window cannot read what the preview window was let read")

            # The main window stays on its page whatever a script there asks.
            program.script("location.href = 'http://127.0.0.1:%d/navigate';" % listener.port)
            program.script("window.open('http://127.0.0.1:%d/open');" % listener.port)
            time.sleep(QUIET)
            self.assertEqual(program.script("return location.protocol;"), "brisklet:")

            # Replaced by a link to a page before the next preview opens: refused.
            self.assertIsNone(program.invoke("peek_close"))
            os.remove(report)
            os.symlink(page, report)
            with self.assertRaises(BridgeError) as refused:
                program.invoke("peek_open", {"path": report, "caller": "main"}, timeout=120)
            self.assertIn("error.search.preview_failed", str(refused.exception))
            with self.assertRaises(BridgeError):
                program.invoke("allow_preview", {"path": report}, timeout=60)
            self.assertIsNone(program.invoke("peek_current"))

            time.sleep(QUIET)
            self.assertEqual(listener.heard, [], "no page reached the listener")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
