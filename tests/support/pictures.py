"""Pictures made for tests and benchmarks. Python standard library only."""
import struct
import zlib


def png(path, rgb, width=320, height=240, padding=0):
    """A PNG of one colour (0xRRGGBB), followed by `padding` zero bytes (a larger file that shows
    the same)."""
    row = b"\x00" + bytes([rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF]) * width

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b"") + bytes(padding))
