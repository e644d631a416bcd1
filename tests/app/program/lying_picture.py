"""A picture far larger decoded than stored: a GIF whose screen is as large as the web engine decodes."""
import struct


def lying_gif(side, rgb):
    """A GIF a few dozen bytes long that states a screen of `side` x `side` pixels: the decoder
    clears a frame of that size before the one pixel its data holds."""
    screen = b"GIF89a" + struct.pack("<HHBBB", side, side, 0x80, 0, 0)
    colours = bytes([rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF, 0, 0, 0])
    image = b"\x2C" + struct.pack("<HHHHB", 0, 0, side, side, 0)
    # LZW with 2-bit pixels (3-bit codes): clear, pixel 0, end; LSB first.
    data = b"\x02" + b"\x02" + bytes([0x44, 0x01]) + b"\x00"
    return screen + colours + image + data + b"\x3B"

