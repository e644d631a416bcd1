#!/usr/bin/python3
"""Writes a PDF of PAGES letter-size pages, each a full-colour fill with 60 lines of text on its
left and a 256 x 256 noise picture at its top right (about 200 KB a page). The page in the middle
of each page is left clear of text and picture, so that a reader of the screen sees the page's
colour there: page 1 is PAGE_ONE ("r g b", 0..1) unless given another, later pages other colours. Objects are written
page by page (page, contents, picture), as most writers do, so that the pages' own objects lie
between the pictures; the cross-reference table and the page tree come last.

Usage: make_pdf.py PATH PAGES [seed]"""
import random
import sys
import zlib

PAGE_ONE = (0.2, 0.6, 0.9)
WIDTH, HEIGHT = 612, 792
PICTURE = 256


def colour(page, page_one=PAGE_ONE):
    if page == 0:
        return page_one
    rng = random.Random(page)
    return tuple(round(0.3 + 0.6 * rng.random(), 3) for _ in range(3))


def write(path, pages, seed=1, page_one=PAGE_ONE):
    rng = random.Random(seed)
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}

    def obj(number, body):
        offsets[number] = len(out)
        out.extend(b"%d 0 obj\n" % number + body + b"\nendobj\n")

    def stream(number, extra, data):
        obj(number, b"<< %s /Length %d >>\nstream\n" % (extra, len(data)) + data + b"\nendstream")

    # 1 catalog, 2 page tree, 3 font; then per page: page, contents, picture.
    kids = []
    for page in range(pages):
        first = 4 + 3 * page
        kids.append(b"%d 0 R" % first)
        r, g, b = colour(page, page_one)
        lines = [b"%.3f %.3f %.3f rg 0 0 %d %d re f" % (r, g, b, WIDTH, HEIGHT), b"0 0 0 rg BT /F1 9 Tf 11 TL 36 740 Td"]
        for line in range(60):
            lines.append(b"(Page %d, line %d: the quick brown fox jumps over) '" % (page + 1, line + 1))
        lines.append(b"ET q %d 0 0 %d %d %d cm /Im1 Do Q" % (150, 150, WIDTH - 186, HEIGHT - 186))
        obj(first, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents %d 0 R "
                   b"/Resources << /Font << /F1 3 0 R >> /XObject << /Im1 %d 0 R >> >> >>"
            % (WIDTH, HEIGHT, first + 1, first + 2))
        stream(first + 1, b"", b"\n".join(lines))
        noise = rng.randbytes(PICTURE * PICTURE * 3)
        stream(first + 2, b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                          b"/BitsPerComponent 8 /Filter /FlateDecode" % (PICTURE, PICTURE), zlib.compress(noise, 1))
    obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    obj(2, b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(kids), pages))
    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    size = 4 + 3 * pages
    xref = len(out)
    out.extend(b"xref\n0 %d\n0000000000 65535 f \n" % size)
    out.extend(b"".join(b"%010d 00000 n \n" % offsets[n] for n in range(1, size)))
    out.extend(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref))
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    write(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3 else 1)
