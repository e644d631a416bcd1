#!/usr/bin/python3
"""The preview shows a file and never runs it, and no window leaves its own pages, in the real
program with a loopback listener standing for anything a page could reach:
- a shown "report.pdf" replaced by a link to an HTML page with a script is refused, and the
  listener hears nothing;
- a file admitted for the preview window cannot be read through the asset scheme from the main
  window, and the main window cannot be sent to an outside address;
- PDFs whose font matrix or opening action carries script, and SVG, XML and HTML files with
  scripts, found by a scan and previewed: the pages of a PDF show, no dialog opens, and neither
  the preview nor a frame the main window makes for an admitted file reaches the listener.

Run as: preview_refusal_test.py <path of the program> [unittest arguments]"""
import os
import re
import socket
import subprocess
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from program_driver import BridgeError, Program, wait_until  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
SHOTS = os.environ.get("BRISKLET_SCREENSHOTS")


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


# Over 1 MiB, so that the disk scan lists a file among the large files.
PADDING = 1_200_000
# A Type 1 font program to embed (fonts-urw-base35).
TYPE1_FONT = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1"
# The colour every page of the PDFs is filled with, and as the screen shows it.
PAGE_RGB, PAGE_SHOWN = "0.2 0.6 0.3", "33994D"


def settled(program):
    """Returns once the main loop has handled everything the main window's page sent before: a
    page call queues behind the page's earlier requests (a navigation's policy decision, a new
    window), so what the shell refused is refused by then."""
    program.invoke("app_info")
    program.script("return true;")


def near(colour, wanted, tolerance=3):
    """Whether two six-hex-digit colours differ by at most `tolerance` in each channel."""
    return colour is not None and all(abs(int(colour[i:i + 2], 16) - int(wanted[i:i + 2], 16)) <= tolerance
                                      for i in (0, 2, 4))


def pdf_string(text):
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


def make_pdf(path, page_extra="", catalog_extra="", font=None):
    """A one-page PDF filled with PAGE_RGB, with a text line in the font `font` (a font
    dictionary's body, the program stream as object 6) and a large unused stream."""
    content = ("%s rg 0 0 612 792 re f " % PAGE_RGB +
               ("0 g BT /F1 36 Tf 4 Tr 72 700 Td (Quarterly report) Tj ET" if font else "")).encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R " + catalog_extra.encode() + b">>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> " + page_extra.encode() + b">>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ]
    if font:
        body, program = font
        objects.append(body.encode())
        objects.append(program)
    else:
        objects.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    objects.append(b"<< /Length %d >>\nstream\n" % PADDING + b" " * PADDING + b"\nendstream")
    with open(path, "wb") as f:
        f.write(pdf_of(objects))


def pdf_of(objects):
    """A PDF of `objects` (their bodies, numbered from 1, the first the catalog), with its
    cross-reference table."""
    out = b"%PDF-1.7\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % at for at in offsets)
    return out + b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)


def font_matrix_font(script):
    """An embedded Type 1 font whose dictionary's FontMatrix array ends in a string that closes
    the matrix and carries `script`: the shape of the 2024 font-injection flaw. The program's own
    matrix is taken out, so that a reader takes the dictionary's."""
    with open(TYPE1_FONT, "rb") as f:
        data = re.sub(rb"/FontMatrix \[[^]]*\] readonly def", b"", f.read(), count=1)
    clear = data.index(b"eexec") + len(b"eexec")
    while data[clear:clear + 1] in (b"\r", b"\n"):
        clear += 1
    trailer = data.rindex(b"cleartomark")
    while data[trailer - 1:trailer] in (b"0", b"\r", b"\n"):
        trailer -= 1
    program = (b"<< /Length %d /Length1 %d /Length2 %d /Length3 %d >>\nstream\n"
               % (len(data), clear, trailer - clear, len(data) - trailer) + data + b"\nendstream")
    matrix = "[0.001 0 0 0.001 0 %s]" % pdf_string("1); %s//" % script)
    body = ("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FirstChar 32 /LastChar 126 "
            "/FontMatrix %s /FontDescriptor << /Type /FontDescriptor /FontName /NimbusSans-Regular /Flags 32 "
            "/FontBBox [-200 -300 1200 1000] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 "
            "/FontFile 6 0 R >> >>" % matrix)
    return body, program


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
            settled(program)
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

            settled(program)
            self.assertEqual(listener.heard, [], "no page reached the listener")

    def test_previewed_files_run_nothing_and_a_pdf_shows_its_pages(self):
        listener = Listener()
        self.addCleanup(listener.close)
        port = listener.port
        reach = ("fetch('http://127.0.0.1:{0}/fetch');"
                 "new Image().src='http://127.0.0.1:{0}/image';"
                 "var x=new XMLHttpRequest();x.open('GET','http://127.0.0.1:{0}/xhr');x.send();"
                 "navigator.sendBeacon('http://127.0.0.1:{0}/beacon','b');"
                 "new WebSocket('ws://127.0.0.1:{0}/socket');").format(port)
        pad = "<!--" + " " * PADDING + "-->"
        with Program(PROGRAM) as program:
            documents = os.path.join(program.root, "Documents")
            os.makedirs(documents)
            make_pdf(os.path.join(documents, "matrix.pdf"), font=font_matrix_font(reach))
            make_pdf(os.path.join(documents, "action.pdf"),
                     catalog_extra="/OpenAction << /S /JavaScript /JS %s >> " % pdf_string(
                         "app.alert('x'); app.launchURL('http://127.0.0.1:%d/launch', true);" % port),
                     page_extra="/AA << /O << /S /JavaScript /JS %s >> >> " % pdf_string("app.alert('page');"))
            others = {
                "drawing.svg": "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'>%s"
                               "<script>%s</script><image href='http://127.0.0.1:%d/svg-image'/>"
                               "<rect width='64' height='64' fill='#3a7'/></svg>" % (pad, reach, port),
                "data.xml": "<?xml version='1.0'?><?xml-stylesheet type='text/xsl' href='http://127.0.0.1:%d/xsl'?>"
                            "<?xml-stylesheet type='text/css' href='http://127.0.0.1:%d/css'?><data>%s</data>"
                            % (port, port, pad),
                "page.html": "<!doctype html><script>%s</script>%s<iframe src='http://127.0.0.1:%d/frame'></iframe>"
                             % (reach, pad, port),
            }
            for name, text in others.items():
                with open(os.path.join(documents, name), "w") as f:
                    f.write(text)
            env = dict(program.env)

            def xdotool(*args):
                return subprocess.run(["xdotool", *args], capture_output=True, text=True, env=env).stdout

            def colour(x, y):
                found = re.search(r"#([0-9A-F]{6})", subprocess.run(
                    ["import", "-silent", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                    capture_output=True, text=True, env=env).stdout)
                return found.group(1) if found else None

            for name in ("matrix.pdf", "action.pdf", "drawing.svg", "data.xml", "page.html"):
                path = os.path.join(documents, name)
                self.assertEqual(program.show_by_scan("home", name), path)
                self.assertIsNone(program.invoke("peek_open", {"path": path, "caller": "main"}, timeout=120))
                self.assertEqual(program.invoke("peek_current")["name"], name)
                found = wait_until(lambda: xdotool("search", "--onlyvisible", "--name", "^%s$" % re.escape(name)).split())
                self.assertTrue(found, name + " is previewed")
                if name.endswith(".pdf"):
                    # The page fills the middle of the window's body below the header and bar.
                    size = re.search(r"Position: (\d+),(\d+).*\n.*Geometry: (\d+)x(\d+)",
                                     xdotool("getwindowgeometry", found[0]))
                    x, y, width, height = map(int, size.groups())
                    middle = (x + width // 2, y + height // 2)
                    self.assertTrue(wait_until(lambda: near(colour(*middle), PAGE_SHOWN), timeout=90),
                                    "%s: the page shows, with no dialog over it (%s)" % (name, colour(*middle)))
                if SHOTS:
                    os.makedirs(SHOTS, exist_ok=True)
                    subprocess.run(["import", "-silent", "-window", "root", os.path.join(SHOTS, "preview-" + name + ".png")],
                                   env=env)
                # The main window admits the same file and tries to show it in a frame of its own.
                self.assertIsNone(program.invoke("allow_preview", {"path": path}))
                program.script(
                    "const url = 'asset://localhost/' + encodeURIComponent(arguments[0]);"
                    "window.__framed = false;"
                    "const frame = document.createElement('iframe'); frame.src = url;"
                    "frame.addEventListener('load', () => { window.__framed = true; }); document.body.append(frame);"
                    "const object = document.createElement('object'); object.data = url; document.body.append(object);"
                    "const embed = document.createElement('embed'); embed.src = url; document.body.append(embed);",
                    path)
                # The frame has loaded what the file holds, with everything it asked for.
                self.assertTrue(wait_until(lambda: program.script("return window.__framed;"), timeout=60),
                                name + ": the frame ends loading")
                settled(program)
                self.assertEqual(xdotool("search", "--name", "JavaScript").split(), [], "no script dialog")
                if name.endswith(".pdf"):  # nor one drawn over the page, which would dim it for as long as it stays
                    self.assertTrue(wait_until(lambda: near(colour(*middle), PAGE_SHOWN), timeout=10),
                                    "%s: %s" % (name, colour(*middle)))
                self.assertEqual(listener.heard, [], name + " reached the listener")
            settled(program)
            self.assertEqual(listener.heard, [], "no previewed file reached the listener")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
