#!/usr/bin/python3
"""Draws the application's pictures and writes them into resources/:

  icon.ico          a stopwatch icon: a 64x64 32-bit bitmap picture and a
                    256x256 PNG-compressed picture in one Windows icon file
  donatebutton.png  the 170x81 RGBA donate button of the About window
  icons/hicolor/NxN/apps/vantrel.png
                    the same icon as PNG files at the sizes of the desktop's
                    icon theme, installed for the desktop entry

Standard library only, so the pictures can be redrawn on any machine:
    /usr/bin/python3 scripts/make_resources.py
"""

import math
import struct
import zlib
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "resources"
SUPERSAMPLE = 4  # samples per pixel along each axis, for smooth edges


# --- writers ----------------------------------------------------------------

def png_bytes(width, height, rgba):
    """rgba: bytes of width*height*4, rows top to bottom."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    stride = width * 4
    raw = b"".join(b"\x00" + rgba[y * stride:(y + 1) * stride] for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico_bmp_bytes(width, height, rgba):
    """An icon picture stored as a bitmap: BITMAPINFOHEADER with the doubled
    height, 32-bit BGRA rows bottom to top, then a 1-bit AND mask (all zero:
    the alpha channel decides)."""
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b, a = rgba[(y * width + x) * 4:(y * width + x) * 4 + 4]
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    mask_stride = ((width + 31) // 32) * 4
    return header + b"".join(rows) + bytes(mask_stride * height)


def ico_file(entries):
    """entries: list of (size, data) in file order; size 256 is written as 0."""
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for size, data in entries:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in entries)


# --- drawing ----------------------------------------------------------------

def over(dst, src):
    """Source-over compositing of straight-alpha RGBA floats in 0..1."""
    sr, sg, sb, sa = src
    dr, dg, db, da = dst
    oa = sa + da * (1 - sa)
    if oa <= 0:
        return (0.0, 0.0, 0.0, 0.0)
    mix = lambda s, d: (s * sa + d * da * (1 - sa)) / oa
    return (mix(sr, dr), mix(sg, dg), mix(sb, db), oa)


def render(width, height, shade):
    """shade(u, v) gives straight RGBA floats at a point in picture units
    (0..width, 0..height); each pixel averages SUPERSAMPLE^2 samples."""
    out = bytearray()
    n = SUPERSAMPLE
    for py in range(height):
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = shade(px + (sx + 0.5) / n, py + (sy + 0.5) / n)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3] / (n * n)
            if a > 0:
                rgb = [c / acc[3] for c in acc[:3]]
            else:
                rgb = [0.0, 0.0, 0.0]
            out += bytes(max(0, min(255, round(c * 255))) for c in (*rgb, a))
    return bytes(out)


def hex_colour(text, alpha=1.0):
    return (int(text[0:2], 16) / 255, int(text[2:4], 16) / 255, int(text[4:6], 16) / 255, alpha)


def lerp_colour(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def in_rounded_rect(u, v, left, top, right, bottom, radius):
    cx = min(max(u, left + radius), right - radius)
    cy = min(max(v, top + radius), bottom - radius)
    return (u - cx) ** 2 + (v - cy) ** 2 <= radius ** 2 and left <= u <= right and top <= v <= bottom


def distance_to_segment(u, v, x0, y0, x1, y1):
    dx, dy = x1 - x0, y1 - y0
    t = max(0.0, min(1.0, ((u - x0) * dx + (v - y0) * dy) / (dx * dx + dy * dy)))
    return math.hypot(u - (x0 + t * dx), v - (y0 + t * dy))


# --- the icon: a stopwatch on a blue tile -----------------------------------

TILE_TOP = hex_colour("2B6CB0")
TILE_BOTTOM = hex_colour("1A365D")
FACE = hex_colour("F7FAFC")
RING = hex_colour("E2E8F0")
HAND = hex_colour("DD6B20")
MARK = hex_colour("2D3748")


def icon_shade(u, v):
    """The icon in a 256-unit square."""
    colour = (0.0, 0.0, 0.0, 0.0)
    if in_rounded_rect(u, v, 8, 8, 248, 248, 48):
        colour = lerp_colour(TILE_TOP, TILE_BOTTOM, v / 256)
    cx, cy = 128, 142
    d = math.hypot(u - cx, v - cy)
    # Crown and side button of the stopwatch.
    if in_rounded_rect(u, v, 112, 28, 144, 46, 5) or in_rounded_rect(u, v, 121, 40, 135, 62, 2):
        colour = over(colour, RING)
    if distance_to_segment(u, v, 186, 72, 198, 60) <= 8:
        colour = over(colour, RING)
    if d <= 86:
        colour = over(colour, RING)
    if d <= 72:
        colour = over(colour, FACE)
        # Twelve marks on the dial, the quarters longer.
        angle = math.atan2(v - cy, u - cx)
        step = math.pi / 6
        nearest = round(angle / step) * step
        across = abs(math.sin(angle - nearest)) * d
        inner = 52 if round(angle / step) % 3 == 0 else 60
        if inner <= d <= 66 and across <= 3.2:
            colour = over(colour, MARK)
        # The hand, pointing to about two o'clock, and its hub.
        if distance_to_segment(u, v, cx, cy, cx + 40, cy - 44) <= 6 or d <= 10:
            colour = over(colour, HAND)
    return colour


# The sizes desktops look for in the hicolor icon theme.
ICON_THEME_SIZES = (16, 24, 32, 48, 64, 128, 256)


def icon_picture(size):
    scale = 256 / size
    return render(size, size, lambda u, v: icon_shade(u * scale, v * scale))


# --- the donate button ------------------------------------------------------

GLYPHS = {  # 5 x 7 pixel letters
    "D": ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
    "o": [".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."],
    "n": [".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#"],
    "a": [".....", ".....", ".###.", "....#", ".####", "#...#", ".####"],
    "t": [".#...", ".#...", "###..", ".#...", ".#...", ".#..#", "..##."],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".###."],
}

BUTTON_TOP = hex_colour("FFE08A")
BUTTON_BOTTOM = hex_colour("F6AD55")
BUTTON_EDGE = hex_colour("C05621")
TEXT = hex_colour("1A365D")
HEART = hex_colour("E53E3E")
SHADOW = (0.0, 0.0, 0.0, 0.25)

WORD = "Donate"
PIXEL = 3  # size of one font pixel
WORD_LEFT = 49
WORD_TOP = 30


def text_hit(u, v):
    col = math.floor((u - WORD_LEFT) / PIXEL)
    row = math.floor((v - WORD_TOP) / PIXEL)
    if row < 0 or row >= 7 or col < 0:
        return False
    letter, x = divmod(col, 6)  # 5 columns and 1 of space per letter
    if letter >= len(WORD) or x == 5:
        return False
    return GLYPHS[WORD[letter]][row][x] == "#"


def heart_hit(u, v, cx, cy, size):
    x = (u - cx) / size
    y = (cy - v) / size
    return (x * x + y * y - 1) ** 3 - x * x * y ** 3 <= 0


def button_shade(u, v):
    colour = (0.0, 0.0, 0.0, 0.0)
    left, top, right, bottom, radius = 6, 12, 164, 68, 28
    if in_rounded_rect(u, v, left + 2, top + 4, right + 2, bottom + 4, radius):
        colour = SHADOW
    if in_rounded_rect(u, v, left, top, right, bottom, radius):
        colour = over(colour, BUTTON_EDGE)
    if in_rounded_rect(u, v, left + 2.5, top + 2.5, right - 2.5, bottom - 2.5, radius - 2.5):
        colour = over(colour, lerp_colour(BUTTON_TOP, BUTTON_BOTTOM, (v - top) / (bottom - top)))
    if heart_hit(u, v, 29, 41, 11):
        colour = over(colour, HEART)
    if text_hit(u, v) or text_hit(u - 1.2, v):  # doubled for a bold face
        colour = over(colour, TEXT)
    return colour


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    small = ico_bmp_bytes(64, 64, icon_picture(64))
    large = png_bytes(256, 256, icon_picture(256))
    (OUT / "icon.ico").write_bytes(ico_file([(64, small), (256, large)]))
    (OUT / "donatebutton.png").write_bytes(png_bytes(170, 81, render(170, 81, button_shade)))
    for size in ICON_THEME_SIZES:
        folder = OUT / "icons" / "hicolor" / f"{size}x{size}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "vantrel.png").write_bytes(png_bytes(size, size, icon_picture(size)))


if __name__ == "__main__":
    main()
