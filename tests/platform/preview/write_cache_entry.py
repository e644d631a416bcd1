#!/usr/bin/env python3
"""Writes a freedesktop thumbnail cache entry for a file, as a desktop thumbnailer would:
<cache>/thumbnails/<folder>/<md5 of the file URI>.png, a square of one colour carrying the
Thumb::URI and Thumb::MTime text chunks.

usage: write_cache_entry.py FILE CACHE_HOME FOLDER SIDE [--stale]
--stale writes a modification time one second off the file's."""
import hashlib
import os
import pathlib
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    file, cache, folder, side = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    stale = "--stale" in sys.argv[5:]
    uri = pathlib.Path(os.path.abspath(file)).as_uri()
    mtime = int(os.stat(file).st_mtime) + (1 if stale else 0)
    rows = b"".join(b"\x00" + bytes([30, 60, 200, 255]) * side for _ in range(side))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
    png += chunk(b"tEXt", b"Thumb::URI\x00" + uri.encode())
    png += chunk(b"tEXt", b"Thumb::MTime\x00" + str(mtime).encode())
    png += chunk(b"IDAT", zlib.compress(rows))
    png += chunk(b"IEND", b"")
    out = os.path.join(cache, "thumbnails", folder)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, hashlib.md5(uri.encode()).hexdigest() + ".png"), "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
