#!/usr/bin/env python3
"""Draws the example's icon (icon.ico) and cover picture (cover.png) without any image
library, so that the example can be remade on any machine: python3 make-images.py"""
import struct
import zlib


def colour(x, y, w, h):
    # A blue-to-teal gradient with a light diagonal band.
    t = y / max(h - 1, 1)
    r, g, b = int(20 + 30 * t), int(90 + 110 * t), int(200 - 40 * t)
    if abs((x - y * w / h)) < w * 0.12:
        r, g, b = min(r + 120, 255), min(g + 50, 255), min(b + 40, 255)
    return r, g, b


def png(w, h):
    rows = b"".join(b"\0" + b"".join(bytes(colour(x, y, w, h)) for x in range(w)) for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def icon_image(size):
    # 32-bit DIB, bottom-up, height doubled for the (empty) AND mask.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            inside = (x - size / 2 + 0.5) ** 2 + (y - size / 2 + 0.5) ** 2 <= (size / 2 - 0.5) ** 2
            r, g, b = colour(x, y, size, size)
            pixels += bytes((b, g, r, 255 if inside else 0))
    mask = bytes(((size + 31) // 32) * 4 * size)
    return header + bytes(pixels) + mask


def ico(sizes):
    images = [icon_image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


if __name__ == "__main__":
    with open("cover.png", "wb") as f:
        f.write(png(94, 300))
    with open("icon.ico", "wb") as f:
        f.write(ico([16, 32, 48]))
