#!/usr/bin/env python3
"""Draws the shell's tray pictures and application icon into icons/.

Only the standard library is used, so the pictures can be redrawn on any
machine. The build does not run this; the generated files are committed.

    python3 tools/icongen/icongen.py [--out DIR]
"""

import argparse
import math
import os
import struct
import sys
import zlib

# Samples per pixel axis for pixels that straddle an edge.
SUPERSAMPLE = 16
# A pixel whose centre lies farther than this from every edge is either
# wholly inside or wholly outside (half the pixel's diagonal).
HALF_DIAGONAL = math.sqrt(2.0) / 2.0


# --- PNG and container writers -------------------------------------------

def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _filter_rows(rgba, width, height):
    """Chooses each row's filter by the usual minimum-sum-of-deltas rule."""
    stride = width * 4
    out = bytearray()
    prev = bytes(stride)
    for y in range(height):
        row = rgba[y * stride:(y + 1) * stride]
        candidates = []
        for ftype in range(5):
            f = bytearray(stride)
            for i in range(stride):
                a = row[i - 4] if i >= 4 else 0
                b = prev[i]
                c = prev[i - 4] if i >= 4 else 0
                if ftype == 0:
                    pred = 0
                elif ftype == 1:
                    pred = a
                elif ftype == 2:
                    pred = b
                elif ftype == 3:
                    pred = (a + b) // 2
                else:
                    pred = _paeth(a, b, c)
                f[i] = (row[i] - pred) & 0xFF
            score = sum(v if v < 128 else 256 - v for v in f)
            candidates.append((score, ftype, f))
        _, ftype, f = min(candidates, key=lambda t: (t[0], t[1]))
        out.append(ftype)
        out += f
        prev = row
    return bytes(out)


def encode_png(width, height, rgba):
    """8-bit RGBA, not interlaced, no ancillary chunks."""
    assert len(rgba) == width * height * 4
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    idat = zlib.compress(_filter_rows(rgba, width, height), 9)
    return b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", ihdr) + _chunk(b"IDAT", idat) + _chunk(b"IEND", b"")


def encode_ico(images):
    """images: list of (size, png bytes) in directory order; PNG entries."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    data = b""
    for size, png in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    return header + entries + data


def encode_icns(images):
    """images: list of (type code, png bytes)."""
    body = b"".join(code + struct.pack(">I", len(png) + 8) + png for code, png in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


# --- Tray pictures --------------------------------------------------------

TRAY_SIZE = 32
TRAY_CENTRE = 16.5          # centre of pixel (16, 16), pixel edges on whole numbers
TRAY_INNER = 8.0
TRAY_OUTER = 12.5


def ring_coverage(px, py, cx, cy, inner, outer, scale=1.0):
    """Fraction of pixel (px, py) inside the ring; coordinates scaled by `scale`."""
    d = math.hypot((px + 0.5) * scale - cx, (py + 0.5) * scale - cy)
    margin = HALF_DIAGONAL * scale
    if inner + margin <= d <= outer - margin:
        return 1.0
    if d <= inner - margin or d >= outer + margin:
        return 0.0
    hits = 0
    n = SUPERSAMPLE
    for sy in range(n):
        y = (py + (sy + 0.5) / n) * scale - cy
        for sx in range(n):
            x = (px + (sx + 0.5) / n) * scale - cx
            r = math.hypot(x, y)
            if inner <= r <= outer:
                hits += 1
    return hits / (n * n)


def tray_picture(rgb, full_alpha):
    out = bytearray()
    for py in range(TRAY_SIZE):
        for px in range(TRAY_SIZE):
            cov = ring_coverage(px, py, TRAY_CENTRE, TRAY_CENTRE, TRAY_INNER, TRAY_OUTER)
            alpha = int(full_alpha * cov + 0.5)
            out += bytes(rgb + (alpha,)) if alpha else bytes(4)
    return encode_png(TRAY_SIZE, TRAY_SIZE, bytes(out))


# --- Application icon -----------------------------------------------------
# Drawn on a 256-unit canvas and rendered directly at each size.

CANVAS = 256.0
SQUARE_LO, SQUARE_HI = 25.0, 231.0    # covers pixels 25..230 of the 256 image
SQUARE_RADIUS = 48.0
GRADIENT_TOP = (33, 66, 150)
GRADIENT_BOTTOM = (56, 122, 234)
RING_CENTRE = CANVAS / 2
RING_OUTER = 72.0                     # outer diameter 144
RING_INNER = RING_OUTER - 26.0
WHITE = (255, 255, 255)


def square_distance(x, y):
    """Signed distance to the rounded square (negative inside)."""
    c = (SQUARE_LO + SQUARE_HI) / 2
    half = (SQUARE_HI - SQUARE_LO) / 2 - SQUARE_RADIUS
    qx = abs(x - c) - half
    qy = abs(y - c) - half
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - SQUARE_RADIUS


def gradient(y):
    t = min(max((y - SQUARE_LO) / (SQUARE_HI - SQUARE_LO), 0.0), 1.0)
    return tuple(a + (b - a) * t for a, b in zip(GRADIENT_TOP, GRADIENT_BOTTOM))


def in_ring(x, y):
    return RING_INNER <= math.hypot(x - RING_CENTRE, y - RING_CENTRE) <= RING_OUTER


def icon_pixel(px, py, scale):
    """Straight-alpha RGBA of one pixel; `scale` is canvas units per pixel."""
    cx, cy = (px + 0.5) * scale, (py + 0.5) * scale
    margin = HALF_DIAGONAL * scale
    sd = square_distance(cx, cy)
    rd = math.hypot(cx - RING_CENTRE, cy - RING_CENTRE)
    ring_clear = rd <= RING_INNER - margin or rd >= RING_OUTER + margin
    ring_full = RING_INNER + margin <= rd <= RING_OUTER - margin
    if sd >= margin:
        return (0, 0, 0, 0)
    if sd <= -margin and (ring_clear or ring_full):
        rgb = WHITE if ring_full else gradient(cy)
        return tuple(int(v + 0.5) for v in rgb) + (255,)
    n = SUPERSAMPLE
    covered = 0
    acc = [0.0, 0.0, 0.0]
    for sy in range(n):
        y = (py + (sy + 0.5) / n) * scale
        for sx in range(n):
            x = (px + (sx + 0.5) / n) * scale
            if square_distance(x, y) > 0:
                continue
            covered += 1
            rgb = WHITE if in_ring(x, y) else gradient(y)
            for i in range(3):
                acc[i] += rgb[i]
    if covered == 0:
        return (0, 0, 0, 0)
    alpha = int(255 * covered / (n * n) + 0.5)
    if alpha == 0:
        return (0, 0, 0, 0)
    return tuple(int(v / covered + 0.5) for v in acc) + (alpha,)


def app_icon(size):
    scale = CANVAS / size
    out = bytearray()
    for py in range(size):
        for px in range(size):
            out += bytes(icon_pixel(px, py, scale))
    return encode_png(size, size, bytes(out))


# --- Output ---------------------------------------------------------------

ICO_SIZES = (32, 16, 24, 48, 64, 256)
ICNS_TYPES = ((b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128),
              (b"ic08", 256), (b"ic11", 32), (b"ic12", 64), (b"ic13", 256))


def generate():
    """Returns {file name: bytes} for everything in icons/."""
    files = {
        "tray-active.png": tray_picture((0x60, 0x60, 0x60), 255),
        "tray-inactive.png": tray_picture((0x2B, 0x2B, 0x2B), 115),
    }
    pngs = {size: app_icon(size) for size in sorted({*ICO_SIZES, 128, *(s for _, s in ICNS_TYPES)})}
    files["icon.ico"] = encode_ico([(size, pngs[size]) for size in ICO_SIZES])
    files["icon.icns"] = encode_icns([(code, pngs[size]) for code, size in ICNS_TYPES])
    files["32x32.png"] = pngs[32]
    files["128x128.png"] = pngs[128]
    files["128x128@2x.png"] = pngs[256]
    return files


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(here, "..", "..", "icons"),
                        help="folder to write into (default: the repository's icons/)")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name, data in sorted(generate().items()):
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
