#!/usr/bin/env python3
"""Draws the application icon (the same design as data/icons/tintwright.svg)
as 32 x 32 and 256 x 256 RGBA PNG files, with 4 x 4 supersampling.
Standard library only: python3 scripts/make-icons.py"""
import struct
import zlib
from pathlib import Path

# Shapes in the 32 x 32 design space, painted in order: (kind, geometry, RGBA).
FRAME = ("rect", (1, 3, 31, 29), (0xF0, 0xF0, 0xF0, 255))
FRAME_EDGE = ("rect", (0.5, 2.5, 31.5, 29.5), (0x40, 0x40, 0x40, 255))
SHAPES = [
    FRAME_EDGE,
    FRAME,
    ("rect", (3, 5, 15, 16), (0x02, 0x00, 0x00, 255)),
    ("rect", (3, 16, 15, 27), (0x04, 0x01, 0x00, 255)),
    ("rect", (17, 5, 29, 16), (0xE6, 0x34, 0x34, 255)),
    ("rect", (17, 16, 29, 27), (0x9A, 0xE6, 0xC8, 255)),
    ("poly", [(8.4, 13.4), (18.4, 13.4), (18.4, 9.6), (25.2, 16), (18.4, 22.4), (18.4, 18.6), (8.4, 18.6)],
     (0x20, 0x20, 0x20, 255)),
    ("poly", [(9, 14), (19, 14), (19, 11), (24, 16), (19, 21), (19, 18), (9, 18)], (0xFF, 0xFF, 0xFF, 255)),
]


def inside(shape, x, y):
    kind, geo, _ = shape
    if kind == "rect":
        x0, y0, x1, y1 = geo
        return x0 <= x < x1 and y0 <= y < y1
    hit = False
    n = len(geo)
    for i in range(n):
        (xa, ya), (xb, yb) = geo[i], geo[(i + 1) % n]
        if (ya > y) != (yb > y) and x < xa + (y - ya) * (xb - xa) / (yb - ya):
            hit = not hit
    return hit


def render(size):
    scale, ss = 32.0 / size, 4
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter type 0
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    x, y = (px + (sx + 0.5) / ss) * scale, (py + (sy + 0.5) / ss) * scale
                    colour = (0, 0, 0, 0)
                    for shape in SHAPES:
                        if inside(shape, x, y):
                            colour = shape[2]
                    for i in range(4):
                        acc[i] += colour[i] * (colour[3] if i < 3 else 255)
            alpha = acc[3] / (ss * ss * 255 * 255)
            rgb = [round(acc[i] * 255 / acc[3]) if acc[3] else 0 for i in range(3)]
            row += bytes(rgb + [round(alpha * 255)])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
            + chunk(b"IEND", b""))


out = Path(__file__).resolve().parent.parent / "data" / "icons"
for size in (32, 256):
    (out / f"tintwright-{size}.png").write_bytes(png(size, render(size)))
