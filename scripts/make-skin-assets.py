#!/usr/bin/env python3
"""Draws the skin's pictures and the application icon into skin/.

The artwork is procedural, so that it can be remade at any time:
  bg*.png            the download window's background at 100-200 %: a calm blue
                     panel with rounded corners, a bridge mark and a light
                     track under the progress bar
  SplashScreen*.png  the splash picture: the bridge mark on a rounded tile
  progress*.png      a bar picture (neither skin draws it)
  autoupdate.ico     the icon: the splash tile at 256, 128, 72, 64, 32, 16
Every PNG is 8-bit RGBA. Run: python3 scripts/make-skin-assets.py
"""
import math
import os
import struct
import zlib

SKIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "skin")

TOP = (0x35, 0x6C, 0x9E)
BOTTOM = (0x1A, 0x33, 0x52)


def png(width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x + 0.5, y + 0.5))
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def coverage(distance):
    """Anti-aliased coverage of a shape from a signed distance (inside < 0)."""
    return max(0.0, min(1.0, 0.5 - distance))


def rounded_rect(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    inside = left + radius <= x <= right - radius or top + radius <= y <= bottom - radius
    if inside and left <= x <= right and top <= y <= bottom:
        return -min(x - left, right - x, y - top, bottom - y)
    return math.hypot(x - cx, y - cy) - radius


def blend(under, over, alpha):
    return tuple(u + (o - u) * alpha for u, o in zip(under, over))


def bridge_mark(x, y, cx, cy, size):
    """Coverage of the bridge mark: an arch over a deck, centred at cx, cy."""
    radius = size * 0.42
    stroke = size * 0.075
    arch_y = cy + size * 0.18
    ring = abs(math.hypot(x - cx, y - arch_y) - radius) - stroke / 2
    arch = coverage(ring) if y <= arch_y else 0.0
    deck = coverage(rounded_rect(x, y, cx - size * 0.58, arch_y - stroke * 0.2,
                                 cx + size * 0.58, arch_y + stroke * 0.9, stroke * 0.45))
    hangers = 0.0
    for i in (-2, -1, 0, 1, 2):
        hx = cx + i * radius * 0.38
        top = arch_y - math.sqrt(max(radius * radius - (hx - cx) ** 2, 0.0))
        if top <= y <= arch_y:
            hangers = max(hangers, coverage(abs(x - hx) - stroke * 0.18))
    return max(arch, deck, hangers * 0.8)


def background(width, height):
    s = width / 476.0
    def pixel(x, y):
        shape = coverage(rounded_rect(x, y, 0, 0, width, height, 10 * s))
        if shape <= 0:
            return (0, 0, 0, 0)
        t = y / height
        color = blend(TOP, BOTTOM, t)
        glow = max(0.0, 1.0 - math.hypot(x - width * 0.25, y - height * 0.1) / (width * 0.6))
        color = blend(color, (0x5A, 0x8F, 0xC2), glow * 0.35)
        mark = bridge_mark(x, y, width / 2, height * 0.38, 120 * s)
        color = blend(color, (0xFF, 0xFF, 0xFF), mark * 0.92)
        track = coverage(rounded_rect(x, y, 16 * s, height - 10 * s, width - 46 * s, height, 5 * s))
        color = blend(color, (0xFF, 0xFF, 0xFF), track * 0.28)
        return tuple(int(round(c)) for c in color) + (int(round(255 * shape)),)
    return png(width, height, pixel)


def tile(size):
    def pixel(x, y):
        shape = coverage(rounded_rect(x, y, 0, 0, size, size, size * 0.2))
        if shape <= 0:
            return (0, 0, 0, 0)
        color = blend(TOP, BOTTOM, y / size)
        color = blend(color, (0xFF, 0xFF, 0xFF), bridge_mark(x, y, size / 2, size * 0.47, size * 0.62))
        return tuple(int(round(c)) for c in color) + (int(round(255 * shape)),)
    return pixel


def bar(width, height):
    def pixel(x, y):
        shape = coverage(rounded_rect(x, y, 0, 0, width, height, height / 2))
        return (0x17, 0x37, 0x7A, int(round(0xBF * shape)))
    return png(width, height, pixel)


def icon(sizes):
    images = []
    for size in sizes:
        pixel = tile(size)
        if size >= 256:
            images.append(png(size, size, pixel))
            continue
        # A 32-bit DIB, bottom-up BGRA, then an all-zero AND mask.
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        body = bytearray()
        for y in reversed(range(size)):
            for x in range(size):
                r, g, b, a = pixel(x + 0.5, y + 0.5)
                body.extend((b, g, r, a))
        mask = bytes(((size + 31) // 32) * 4 * size)
        images.append(header + bytes(body) + mask)
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return directory + entries + b"".join(images)


def write(name, data):
    with open(os.path.join(SKIN, name), "wb") as out:
        out.write(data)


def main():
    scales = [(100, ""), (125, "@125"), (150, "@150"), (175, "@175"), (200, "@200")]
    backgrounds = {100: (476, 247), 125: (595, 309), 150: (715, 371), 175: (833, 432), 200: (952, 494)}
    splashes = {100: 150, 125: 188, 150: 225, 175: 263, 200: 300}
    bars = {100: (417, 10), 125: (535, 13), 150: (642, 15), 175: (758, 18), 200: (834, 20)}
    for scale, suffix in scales:
        write("bg%s.png" % suffix, background(*backgrounds[scale]))
        write("SplashScreen%s.png" % suffix, png(splashes[scale], splashes[scale], tile(splashes[scale])))
        write("progress%s.png" % suffix, bar(*bars[scale]))
    write("autoupdate.ico", icon([256, 128, 72, 64, 32, 16]))


if __name__ == "__main__":
    main()
