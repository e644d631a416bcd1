#!/usr/bin/python3
"""What the program's servers answer, through the real program: update notes of any size open
without holding the page, and Ling's Hall shows one card per offer id, with the placeholder for a
preview whose header passes but whose picture does not draw.

The program's requests go to a local proxy (https_proxy), which answers for the program's own
hosts with TLS under a throw-away certificate the program's curl trusts through CURL_CA_BUNDLE.

Run as: network_answers_test.py <program> <web site host> <update host>"""
import json
import os
import re
import shutil
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "modules", "pet"))
from program_driver import Program, wait_until  # noqa: E402
import make_lings  # noqa: E402

PROGRAM = None
SITE_HOST = None
UPDATE_HOST = None
SCREENSHOTS = os.environ.get("BRISKLET_SCREENSHOTS")

# The goal is a page that answers within 100 ms whatever the notes hold; before the notes were
# bounded, a page call waited 12 to 27 s behind them. The bound leaves room for a loaded machine.
ANSWER_LIMIT_MS = 100 * 30


def source_constant(path, name):
    with open(os.path.join(HERE, "..", "..", "..", path)) as f:
        return int(re.search(r"export const %s = ([0-9_]+);" % name, f.read()).group(1).replace("_", ""))


NOTES_LINES = source_constant("ui/src/views/update.ts", "NOTES_LINES")


class HostsServer:
    """An HTTPS proxy that never reaches out: every CONNECT is answered here, as the host asked
    for, with the body `routes` holds for its path (404 for any other)."""

    def __init__(self, folder):
        self.cert = os.path.join(folder, "cert.pem")
        key = os.path.join(folder, "key.pem")
        names = ",".join("DNS:" + host for host in (SITE_HOST, UPDATE_HOST))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "2", "-subj", "/CN=" + SITE_HOST, "-addext", "subjectAltName=" + names,
                        "-keyout", key, "-out", self.cert], check=True, capture_output=True)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(self.cert, key)
        self.routes = {}
        self.asked = []
        self.lock = threading.Lock()
        owner = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                owner.answer(self.request)

        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    @staticmethod
    def read_head(stream):
        head = b""
        while b"\r\n\r\n" not in head:
            piece = stream.recv(4096)
            if not piece:
                return None
            head += piece
        return head.decode("latin-1")

    def answer(self, connection):
        head = self.read_head(connection)
        if not head or not head.startswith("CONNECT "):
            return
        host = head.split()[1].rsplit(":", 1)[0]
        connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        try:
            tls = self.context.wrap_socket(connection, server_side=True)
        except (ssl.SSLError, OSError):
            return
        request = self.read_head(tls)
        if not request:
            return
        path = request.split()[1]
        with self.lock:
            self.asked.append((host, path))
            body = self.routes.get((host, path))
        if body is None:
            tls.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        else:
            tls.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        try:
            tls.unwrap()
        except (ssl.SSLError, OSError):
            pass
        tls.close()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def coloured_webp(folder, name, colour):
    source = os.path.join(folder, name + ".png")
    make_lings.png(source, 32, 32, colour=colour)
    subprocess.run(["cwebp", "-quiet", "-lossless", source, "-o", source[:-4] + ".webp"], check=True)
    with open(source[:-4] + ".webp", "rb") as f:
        return f.read()


def lying_webp():
    """A VP8X header stating a 64 x 64 canvas around a 16383 x 16383 lossless frame (cut short)."""
    bits = (16383 - 1) | ((16383 - 1) << 14)
    frame = b"VP8L" + struct.pack("<I", 18) + b"\x2f" + struct.pack("<I", bits) + bytes(13)
    canvas = b"VP8X" + struct.pack("<I", 10) + bytes(4) + struct.pack("<I", 63)[:3] + struct.pack("<I", 63)[:3]
    body = b"WEBP" + canvas + frame
    return b"RIFF" + struct.pack("<I", len(body)) + body


def save_screenshot(program, name):
    if not SCREENSHOTS:
        return
    os.makedirs(SCREENSHOTS, exist_ok=True)
    with open(os.path.join(SCREENSHOTS, name + ".png"), "wb") as f:
        f.write(program.screenshot())


class NetworkAnswersTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="brisklet-hosts-")
        self.hosts = HostsServer(self.folder)

    def tearDown(self):
        self.hosts.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def program(self, config, language="en"):
        proxy = "http://127.0.0.1:%d" % self.hosts.port
        program = Program(PROGRAM, window_manager=True, env={
            "https_proxy": proxy, "HTTPS_PROXY": proxy, "CURL_CA_BUNDLE": self.hosts.cert})
        if language != "en":
            config = config.replace("mode = ", 'language = "%s"\nmode = ' % language)
        with open(os.path.join(program.data, "config.toml"), "w") as f:
            f.write(config)
        return program

    def test_update_notes_of_28000_lines_leave_the_page_answering(self):
        lines = 28_000
        notes = "\n".join(["Summary"] + ["Fix %d" % i for i in range(1, lines)])
        release = {"version": "9.0.0", "url": "https://%s/download/9.0.0" % SITE_HOST, "notes": {"en": notes}}
        for language in ("en", "ja", "ko"):
            with self.subTest(language=language):
                program = self.program('schema_version = 1\nmode = "pro"\nnotice_version = 10\n\n[modules]\n\n'
                                       '[modules."app.update"]\n\n[modules."app.update".toggles]\nauto_check = false\n',
                                       language)
                with open(os.path.join(program.data, "update.json"), "w") as f:
                    json.dump({"last_check": 1, "latest": release}, f)
                with program:
                    self.assertTrue(wait_until(lambda: program.script(
                        "return !!document.querySelector('dialog.update-dialog[open]');")), "the notice opens by itself")
                    # Opened again from the pill: a page call made as it opens answers at once.
                    took = program.script("""
                        const done = arguments[arguments.length - 1];
                        document.querySelector('dialog.update-dialog button.secondary').click();
                        const begun = performance.now();
                        document.getElementById('update-pill').click();
                        const dialog = document.querySelector('dialog.update-dialog');
                        dialog.getBoundingClientRect();
                        window.__brisklet.invoke('app_info', {}).then(() =>
                          requestAnimationFrame(() => done(performance.now() - begun)));
                        """, asynchronous=True)
                    self.assertLess(took, ANSWER_LIMIT_MS)
                    program.script("const d = document.querySelector('dialog.update-dialog .update-more');"
                                   "if (d) d.open = true;")
                    drawn = wait_until(lambda: program.script(
                        "const d = document.querySelector('dialog.update-dialog');"
                        "return d.querySelector('.update-more ul') ? [d.querySelectorAll('li').length,"
                        " d.querySelector('.update-left').textContent] : null;"))
                    self.assertEqual(drawn[0], NOTES_LINES - 1)
                    self.assertIn("{:,}".format(lines - NOTES_LINES), drawn[1])
                    program.script("const n = document.querySelector('dialog.update-dialog .update-notes');"
                                   "n.scrollTop = n.scrollHeight;")
                    save_screenshot(program, "update-notes-" + language)

    def hall_list(self, offers):
        return json.dumps({"lings": [{
            "id": ling_id, "name": {"en": name},
            "url": "https://%s/downloads/lings/%s.ling" % (SITE_HOST, package),
            "bytes": 1000, "sha256": "a" * 64,
            "preview": "https://%s/assets/lings/%s.webp" % (SITE_HOST, package),
        } for ling_id, name, package in offers]}).encode()

    def test_a_repeated_id_is_one_card_and_a_lying_preview_the_placeholder(self):
        self.hosts.routes.update({
            (UPDATE_HOST, "/v1/lings.json"): self.hall_list([
                ("fox", "Fox one", "fox"), ("fox", "Fox two", "fox_two"), ("owl", "Owl", "owl")]),
            (SITE_HOST, "/assets/lings/fox.webp"): coloured_webp(self.folder, "red", (220, 40, 40)),
            (SITE_HOST, "/assets/lings/fox_two.webp"): coloured_webp(self.folder, "green", (40, 200, 40)),
            (SITE_HOST, "/assets/lings/owl.webp"): lying_webp(),
        })
        for language in ("en", "ja", "ko"):
            with self.subTest(language=language):
                with self.hosts.lock:
                    self.hosts.asked.clear()
                program = self.program('schema_version = 1\nnotice_version = 10\nmode = "companion"\n\n'
                                       '[modules."pet.desktop"]\ntoggles = { wander = false }\n', language)
                with program:
                    # The tab answers once the page has read which modules run.
                    self.assertTrue(wait_until(lambda: program.script(
                        "const tab = document.getElementById('tab-ling');"
                        "if (!tab.hidden) tab.click();"
                        "return !document.getElementById('ling-view').hidden;")), "the Ling page shows")
                    cards = wait_until(lambda: program.script("""
                        const cards = [...document.querySelectorAll('.ling-card')];
                        const fox = document.querySelector('.ling-card[data-id=fox] img');
                        if (cards.length === 0 || !fox || !fox.complete) return null;
                        return cards.map((c) => [c.dataset.id, c.querySelector('.ling-card-name').textContent,
                                                 c.querySelector('img') ? c.querySelector('img').naturalWidth : 0]);
                        """))
                    self.assertEqual(cards, [["fox", "Fox one", 32], ["owl", "Owl", 0]])
                    self.assertEqual(program.script(
                        "return document.querySelectorAll('.ling-card[data-id=owl] .ling-card-placeholder').length;"), 1)
                    note = program.script("const n = document.querySelector('.ling-left-out');"
                                          "return n ? [...n.querySelectorAll('li')].map((li) => li.textContent) : null;")
                    self.assertEqual(note, ["Fox two"])
                    with self.hosts.lock:
                        asked = list(self.hosts.asked)
                    self.assertIn((SITE_HOST, "/assets/lings/fox.webp"), asked)
                    self.assertNotIn((SITE_HOST, "/assets/lings/fox_two.webp"), asked, "nothing of the left-out offer")
                    # The card's picture is Fox one's red.
                    red = program.script("""
                        const img = document.querySelector('.ling-card[data-id=fox] img');
                        const c = document.createElement('canvas');
                        c.width = c.height = 32;
                        const g = c.getContext('2d');
                        g.drawImage(img, 0, 0);
                        return [...g.getImageData(16, 16, 1, 1).data];""")
                    self.assertGreater(red[0], 150)
                    self.assertLess(red[1], 100)
                    # Download on the one fox card asks for Fox one's package.
                    program.script("document.querySelector('.ling-card[data-id=fox] button').click();")
                    self.assertTrue(wait_until(lambda: program.script(
                        "return !!document.querySelector('.ling-card[data-id=fox] .ling-card-error');")))
                    with self.hosts.lock:
                        asked = list(self.hosts.asked)
                    self.assertIn((SITE_HOST, "/downloads/lings/fox.ling"), asked)
                    self.assertNotIn((SITE_HOST, "/downloads/lings/fox_two.ling"), asked)
                    error = program.script(
                        "const e = document.querySelector('.ling-card[data-id=fox] .ling-card-error');"
                        "return [e.textContent, e.title];")
                    self.assertNotIn("curl", error[0])
                    program.script("document.querySelector('.ling-left-out').scrollIntoView();")
                    save_screenshot(program, "hall-" + language)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    SITE_HOST = sys.argv.pop(1)
    UPDATE_HOST = sys.argv.pop(1)
    unittest.main(verbosity=2)
