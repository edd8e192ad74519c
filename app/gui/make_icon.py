#!/usr/bin/env python3
"""Draws the application icon: the accent tile with a white "Q", as SVG and as PNG.

One geometry for both, so the desktop's scalable icon and the window's bitmap agree.
The PNG is written with zlib and struct only (no imaging library on the build path).

usage: make_icon.py OUT.svg OUT.png SIZE
"""
import math
import struct
import sys
import zlib

ACCENT = (0xC4, 0x60, 0x2F)
# Geometry on a 256 x 256 canvas.
RADIUS = 56            # tile corner radius
RING_CENTRE = (128, 120)
RING_OUTER, RING_INNER = 74, 50
TAIL = ((150, 150), (196, 204))  # the Q's stroke, centre line
TAIL_WIDTH = 26


def svg():
    (x1, y1), (x2, y2) = TAIL
    cx, cy = RING_CENTRE
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <rect width="256" height="256" rx="{RADIUS}" fill="#{ACCENT[0]:02x}{ACCENT[1]:02x}{ACCENT[2]:02x}"/>
  <circle cx="{cx}" cy="{cy}" r="{(RING_OUTER + RING_INNER) / 2}" fill="none" stroke="#fff" stroke-width="{RING_OUTER - RING_INNER}"/>
  <line x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}" stroke="#fff" stroke-width="{TAIL_WIDTH}" stroke-linecap="round"/>
</svg>
"""


def inside_tile(x, y):
    r = RADIUS
    cx = min(max(x, r), 256 - r)
    cy = min(max(y, r), 256 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def on_glyph(x, y):
    d = math.hypot(x - RING_CENTRE[0], y - RING_CENTRE[1])
    if RING_INNER <= d <= RING_OUTER:
        return True
    (x1, y1), (x2, y2) = TAIL
    dx, dy = x2 - x1, y2 - y1
    t = max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (x1 + t * dx), y - (y1 + t * dy)) <= TAIL_WIDTH / 2


def png(size):
    scale = 256 / size
    samples = 4  # per axis, for smooth edges
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            tile = white = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    if inside_tile(x, y):
                        tile += 1
                        white += on_glyph(x, y)
            n = samples * samples
            alpha = tile / n
            w = white / tile if tile else 0
            rgb = [round(c * (1 - w) + 255 * w) for c in ACCENT]
            row += bytes(rgb + [round(alpha * 255)])
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    out_svg, out_png, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(out_svg, "w", encoding="utf-8") as f:
        f.write(svg())
    with open(out_png, "wb") as f:
        f.write(png(size))


if __name__ == "__main__":
    main()
