#!/usr/bin/env python3
"""Writes the splash tests' image: a PNG of WIDTH x HEIGHT pixels, RGBA, a
blue-to-violet gradient with a white band and rounded corners that are
transparent (their alpha kept by the splash).
    make_splash_png.py OUT.png WIDTH HEIGHT"""
import struct
import sys
import zlib

out, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
radius = min(width, height) // 8


def alpha_at(x, y):
    cx = min(max(x, radius), width - 1 - radius)
    cy = min(max(y, radius), height - 1 - radius)
    d2 = (x - cx) ** 2 + (y - cy) ** 2
    if d2 <= (radius - 1) ** 2:
        return 255
    if d2 >= radius ** 2:
        return 0
    return 128


rows = bytearray()
for y in range(height):
    rows.append(0)
    for x in range(width):
        band = height * 2 // 5 <= y < height * 3 // 5
        r = 255 if band else 40 + 120 * x // width
        g = 255 if band else 60
        b = 255 if band else 200 - 60 * y // height
        rows += bytes((r, g, b, alpha_at(x, y)))


def chunk(kind, data):
    body = kind + data
    return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)


png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(bytes(rows), 9)) + chunk(b'IEND', b'')
with open(out, 'wb') as f:
    f.write(png)
