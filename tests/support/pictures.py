"""Pictures made for tests and benchmarks. Python standard library only."""
import os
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


def noise_png(path, width, height, square_rgb):
    """A PNG of noise rows (filter 0, deflated at level 1: it stays about as large as its pixels)
    with the middle third of the picture one colour (0xRRGGBB)."""
    left, right = width // 3, 2 * width // 3
    top, bottom = height // 3, 2 * height // 3
    middle = bytes([square_rgb >> 16, (square_rgb >> 8) & 0xFF, square_rgb & 0xFF]) * (right - left)
    squeeze = zlib.compressobj(1)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        pending, held = [], 0
        for y in range(height):
            row = bytearray(os.urandom(width * 3))
            if top <= y < bottom:
                row[left * 3:right * 3] = middle
            pending.append(squeeze.compress(b"\x00" + bytes(row)))
            held += len(pending[-1])
            if held >= 16 << 20:
                f.write(chunk(b"IDAT", b"".join(pending)))
                pending, held = [], 0
        f.write(chunk(b"IDAT", b"".join(pending) + squeeze.flush()) + chunk(b"IEND", b""))
