#!/usr/bin/env python3
"""Draws the tray and window icon: a 32 x 32 RGBA PNG, a rounded blue square with a white bolt.

Run from this folder: python3 make_tray_icon.py  (writes tray.png)."""
import struct
import zlib

SIZE = 32
BLUE = (58, 111, 216)
BOLT = [(18, 4), (8, 18), (15, 18), (12, 28), (24, 13), (17, 13), (21, 4)]


def inside_rounded_square(x, y, radius=7):
    cx = min(max(x, radius), SIZE - radius)
    cy = min(max(y, radius), SIZE - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_polygon(x, y, points):
    hit = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def coverage(px, py, test, samples=4):
    hits = 0
    for sy in range(samples):
        for sx in range(samples):
            if test(px + (sx + 0.5) / samples, py + (sy + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def pixel(px, py):
    square = coverage(px, py, inside_rounded_square)
    bolt = coverage(px, py, lambda x, y: inside_polygon(x, y, BOLT))
    r, g, b = (round(c * (1 - bolt) + 255 * bolt) for c in BLUE)
    return bytes((r, g, b, round(255 * square)))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


rows = b"".join(b"\0" + b"".join(pixel(x, y) for x in range(SIZE)) for y in range(SIZE))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
with open("tray.png", "wb") as f:
    f.write(png)
