#!/usr/bin/env python3
"""Draws resources/cloud.ico (server stopped) and cloud_green.ico (server running).

A plain cloud, antialiased by supersampling, stored as 32-bit BMP entries of 16, 24,
32 and 64 pixels, which every ICO reader understands. The same cloud, drawn larger,
makes the web app's PNG icons: 192 and 512 pixels for the manifest (transparent, as
the ICO), and the 180-pixel touch icon on the pages' background, since iOS fills
transparency with black. Run from anywhere:
    python3 tools/make_icons.py
"""
import os
import struct
import zlib

SIZES = (16, 24, 32, 64)
SAMPLES = 4  # per axis, per pixel
# (top colour, bottom colour, outline) of each icon
THEMES = {
    "cloud.ico": ((0xA5, 0xB4, 0xFC), (0x63, 0x66, 0xF1), (0x43, 0x38, 0xCA)),
    "cloud_green.ico": ((0x6E, 0xE7, 0xB7), (0x10, 0xB9, 0x81), (0x04, 0x78, 0x57)),
}
CIRCLES = ((0.33, 0.56, 0.17), (0.56, 0.44, 0.23), (0.76, 0.60, 0.15))
BASE = (0.10, 0.56, 0.90, 0.80, 0.12)  # left, top, right, bottom, corner radius
OUTLINE = 0.045
# name: (size, background or None, share of the square the cloud's box takes)
PNG_ICONS = {
    "icon-192.png": (192, None, 1.0),
    "icon-512.png": (512, None, 1.0),
    "apple-touch-icon.png": (180, (0x0F, 0x17, 0x2A), 0.8),
}


def inside(x, y, grow=0.0):
    for cx, cy, r in CIRCLES:
        if (x - cx) ** 2 + (y - cy) ** 2 <= (r + grow) ** 2:
            return True
    left, top, right, bottom, radius = BASE
    left, top, right, bottom = left - grow, top - grow, right + grow, bottom + grow
    radius += grow
    if not (left <= x <= right and top <= y <= bottom):
        return False
    nx = min(max(x, left + radius), right - radius)
    ny = min(max(y, top + radius), bottom - radius)
    return (x - nx) ** 2 + (y - ny) ** 2 <= radius ** 2


def render(size, theme, scale=1.0):
    top, bottom, line = theme
    # A smaller scale leaves an even margin around the cloud's unit square.
    shift = (1.0 - scale) / 2
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            cover = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = ((px + (sx + 0.5) / SAMPLES) / size - shift) / scale
                    y = ((py + (sy + 0.5) / SAMPLES) / size - shift) / scale
                    if not inside(x, y, OUTLINE / 2):
                        continue
                    cover += 1
                    if inside(x, y, -OUTLINE / 2):
                        t = min(max((y - 0.25) / 0.55, 0.0), 1.0)
                        colour = [a + (b - a) * t for a, b in zip(top, bottom)]
                    else:
                        colour = line
                    for i in range(3):
                        acc[i] += colour[i]
            if cover == 0:
                row.append((0, 0, 0, 0))
            else:
                alpha = round(255 * cover / SAMPLES ** 2)
                row.append(tuple(round(c / cover) for c in acc) + (alpha,))
        rows.append(row)
    return rows


def bmp_entry(size, pixels):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for r, g, b, a in row)
    mask_row = ((size + 31) // 32) * 4
    and_mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        and_mask += bits
    return header + xor + bytes(and_mask)


def write_ico(path, theme):
    entries = [bmp_entry(size, render(size, theme)) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for size, data in zip(SIZES, entries):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(entries))


def write_png(path, size, background, scale):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = bytearray()
    for row in render(size, THEMES["cloud.ico"], scale):
        raw.append(0)  # no filter
        for r, g, b, a in row:
            if background is not None:
                # Straight alpha over an opaque background: an opaque pixel.
                r, g, b = (round((c * a + k * (255 - a)) / 255) for c, k in zip((r, g, b), background))
                a = 255
            raw += bytes((r, g, b, a))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    for name, theme in THEMES.items():
        write_ico(os.path.join(here, name), theme)
    for name, (size, background, scale) in PNG_ICONS.items():
        write_png(os.path.join(here, name), size, background, scale)
