#!/usr/bin/python3
"""A content search over small hostile documents stays within its memory budget, in the real
program: 4 Word documents whose body inflates past what one file may read and 4 PDFs of 16 pages
whose content streams each decode to 64 MiB, searched for a word none of them holds:
- the program's peak resident memory stays under 512 MiB;
- after the search its memory falls back near where it started;
- the reading's note names each document its budget cut short.

Run as: content_search_memory_test.py <path of the program> [unittest arguments]"""
import os
import re
import sys
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, HERE)
from program_driver import Program, wait_until  # noqa: E402
from preview_bounds_test import descendants, name_of  # noqa: E402
from preview_refusal_test import pdf_of  # noqa: E402
from stuck_mount_test import product_constant  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "build/app/brisklet"
SEARCH = "search.files"
MIB = 1 << 20
PEAK_LIMIT_MIB = 512
# What the program may keep after the search beyond what it held before it.
KEPT_MIB = 96


# The XML one Office document may inflate.
OFFICE_BUDGET = product_constant("core/content/document_text.h", "kOfficeFileInflateBudget")
# A reading that finishes no file for this long, with every core busy, is a fault: its readers run
# at the lowest priority, and beside busy loops one document may take them minutes.
READING_LIMIT = 900
# Documents of each kind: twice the reading threads of an 8-processor machine, so that every reader
# holds a hostile document at once, and no more, as a busy machine reads them slowly.
DOCUMENTS = 4


def deflated(piece, total, raw=True):
    """`piece` repeated to `total` bytes, deflated (raw, or with the zlib header a PDF wants)."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -15 if raw else 15)
    block = piece * (MIB // len(piece))
    out, made = [], 0
    while made < total:
        chunk = block[:total - made]
        out.append(packer.compress(chunk))
        made += len(chunk)
    out.append(packer.flush())
    return b"".join(out)


def word_document(body, size):
    """A .docx whose document part (`size` bytes of XML when inflated) is deflated `body`."""
    def local(name, data, usize, crc=0):
        return (b"PK\x03\x04" + (20).to_bytes(2, "little") + bytes(2) + (8).to_bytes(2, "little") + bytes(4) +
                crc.to_bytes(4, "little") + len(data).to_bytes(4, "little") + usize.to_bytes(4, "little") +
                len(name).to_bytes(2, "little") + bytes(2) + name + data)

    def central(name, data, usize, at):
        return (b"PK\x01\x02" + (20).to_bytes(2, "little") * 2 + bytes(2) + (8).to_bytes(2, "little") + bytes(4) +
                bytes(4) + len(data).to_bytes(4, "little") + usize.to_bytes(4, "little") +
                len(name).to_bytes(2, "little") + bytes(8) + bytes(4) + at.to_bytes(4, "little") + name)

    types = zlib.compressobj(9, zlib.DEFLATED, -15)
    types_xml = (b'<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                 b'<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.'
                 b'wordprocessingml.document.main+xml"/></Types>')
    entries = [(b"[Content_Types].xml", types.compress(types_xml) + types.flush(), len(types_xml)),
               (b"word/document.xml", body, size)]
    out, directory = b"", b""
    for name, data, usize in entries:
        directory += central(name, data, usize, len(out))
        out += local(name, data, usize)
    return (out + directory + b"PK\x05\x06" + bytes(4) + len(entries).to_bytes(2, "little") * 2 +
            len(directory).to_bytes(4, "little") + len(out).to_bytes(4, "little") + bytes(2))


def pdf_document(stream, decoded, pages):
    """A PDF of `pages` pages, each drawn by its own FlateDecode content stream `stream`, which
    decodes to `decoded` bytes."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
                   b" ".join(b"%d 0 R" % (3 + 2 * i) for i in range(pages)), pages)]
    for i in range(pages):
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R >>" % (4 + 2 * i))
        objects.append(b"<< /Length %d /Filter /FlateDecode /DL %d >>\nstream\n" % (len(stream), decoded) + stream +
                       b"\nendstream")
    return pdf_of(objects)


def status_mib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"%s:\s+(\d+)" % field, f.read()).group(1)) / 1024


class ContentSearchMemoryTest(unittest.TestCase):
    def reading_done(self, search_id):
        """The last "reading" event of the search, once it says done, with the notes of all of its events."""
        end = time.monotonic() + READING_LIMIT
        notes = []
        read = 0
        while True:
            left = end - time.monotonic()
            self.assertGreater(left, 0, "search %d read no file for %d s" % (search_id, READING_LIMIT))
            try:
                payload = self.program.wait_event(SEARCH, "reading", left)
            except TimeoutError:
                self.fail("search %d said nothing for %d s" % (search_id, READING_LIMIT))
            if payload["id"] != search_id:
                continue
            if payload.get("read", 0) != read:
                read = payload.get("read", 0)
                end = time.monotonic() + READING_LIMIT
            notes += [note for note in payload.get("left_out", []) if note not in notes]
            if payload["done"]:
                return dict(payload, left_out=notes)

    def test_hostile_documents_are_read_within_the_budget(self):
        self.program = Program(PROGRAM)
        self.program.start()
        self.addCleanup(self.program.close)
        folder = os.path.join(self.program.root, "Downloads")
        os.makedirs(folder)

        paragraph = b"<w:p><w:r><w:t>plain filler words</w:t></w:r></w:p>"
        size = OFFICE_BUDGET + 32 * MIB
        body = deflated(paragraph, size)
        docx = word_document(body, size)
        stream = deflated(b"BT /F1 12 Tf 72 700 Td (plain filler words) Tj ET\n", 64 * MIB, raw=False)
        pdf = pdf_document(stream, 64 * MIB, 16)
        names = []
        for i in range(DOCUMENTS):
            for name, data in (("report-%d.docx" % i, docx), ("scan-%d.pdf" % i, pdf)):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
                names.append(name)
        self.assertLess(max(len(docx), len(pdf)), 8 * MIB, "small on disk")

        pid = next(pid for pid in descendants(os.getpid()) if name_of(pid) == "brisklet")
        start = status_mib(pid, "VmRSS")
        self.assertLess(status_mib(pid, "VmHWM"), PEAK_LIMIT_MIB, "the program started within the limit")
        search = self.program.invoke("module_call", {"id": SEARCH, "method": "search",
                                                     "args": {"query": "quokka", "contents": True, "scope": "home"}})
        done = self.reading_done(search["id"])
        self.assertEqual(done["added"], [])

        peak = status_mib(pid, "VmHWM")
        self.assertLess(peak, PEAK_LIMIT_MIB, "the program's peak while it searched")
        cut_short = sorted(note["params"]["path"] for note in done["left_out"] if note["key"] == "search.cut_short")
        self.assertEqual(cut_short, sorted("~/Downloads/" + name for name in names))
        self.assertTrue(wait_until(lambda: status_mib(pid, "VmRSS") < start + KEPT_MIB, timeout=120),
                        "the program holds %d MiB after the search, %d MiB before it" % (status_mib(pid, "VmRSS"), start))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
