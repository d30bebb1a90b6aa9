#!/usr/bin/env python3
"""Draws the fossil dig's pictures: fossil_sheet.png, 60 pixel-art fossils on a 15 x 4 grid of
118 x 82 cells (one row per era), each at its cell's top-left corner with the size of the table
in dig_sprites.cpp, and fossil_bone_map.png, a greyscale map laid out like it: 1..pieces for the
pixels of each piece (bands from left to right), 255 for the outline, 0 outside. Run it from
anywhere; it writes both files beside itself (Python's standard library only)."""
import math
import os
import struct
import zlib

SIZES = [
    (41, 43), (35, 37), (41, 36), (52, 20), (42, 46), (48, 36), (32, 42), (42, 42), (42, 42), (41, 46),
    (47, 52), (42, 42), (62, 32), (47, 52), (106, 58), (32, 48), (48, 42), (50, 36), (32, 36), (46, 36),
    (42, 34), (54, 36), (66, 42), (74, 50), (74, 42), (86, 54), (86, 54), (94, 58), (86, 74), (114, 78),
    (16, 48), (41, 38), (52, 40), (38, 40), (47, 52), (42, 42), (56, 36), (66, 54), (56, 42), (78, 42),
    (82, 46), (74, 58), (98, 54), (86, 74), (118, 52), (42, 36), (48, 42), (38, 42), (46, 38), (36, 40),
    (42, 34), (46, 34), (58, 42), (66, 62), (54, 42), (54, 38), (78, 72), (114, 36), (78, 52), (106, 82),
]
RARITY = [0] * 6 + [1] * 4 + [2] * 3 + [3, 4] + [0] * 4 + [1] * 3 + [2] * 3 + [3] * 4 + [4] + \
    [0] * 5 + [1] * 3 + [2] * 4 + [3] * 2 + [4] + [0] * 4 + [1] * 3 + [2] * 4 + [3] * 3 + [4]
PIECES = [1, 2, 3, 4, 6]

# The shape of each kind's picture, by id (dig_kinds.cpp names the kinds).
SHAPE = {
    1: "trilobite", 2: "trilobite", 14: "trilobite", 3: "spiral", 6: "spiral", 8: "spiral", 4: "cone", 35: "cone",
    5: "fern", 47: "leaf", 7: "fish", 10: "fish", 13: "fish", 15: "fish", 39: "fish", 9: "crab", 11: "scorpion",
    12: "crinoid", 16: "footprint", 17: "tooth", 31: "tooth", 51: "tooth", 55: "tooth", 19: "claw", 18: "egg",
    34: "egg", 32: "skin", 33: "turtle", 46: "amber", 48: "shell", 52: "skull", 24: "swimmer", 29: "swimmer",
    40: "swimmer", 53: "whale", 58: "whale", 38: "wings", 41: "wings", 49: "biped", 20: "biped", 23: "biped",
    25: "biped", 27: "biped", 36: "biped", 37: "biped", 45: "biped",
}

BONE = (0xE9, 0xDC, 0xBE)
BONE_DARK = (0xC4, 0xAE, 0x86)
EDGE = (0x5A, 0x43, 0x2C)
AMBER = (0xE8, 0x9A, 0x2A)


class Pic:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.c = [[None] * w for _ in range(h)]

    def put(self, x, y, col):
        x, y = int(math.floor(x)), int(math.floor(y))
        if 0 <= x < self.w and 0 <= y < self.h:
            self.c[y][x] = col

    def ellipse(self, cx, cy, rx, ry, col=BONE):
        for y in range(self.h):
            for x in range(self.w):
                dx, dy = (x + 0.5 - cx) / max(rx, 0.5), (y + 0.5 - cy) / max(ry, 0.5)
                if dx * dx + dy * dy <= 1:
                    self.c[y][x] = col

    def line(self, x0, y0, x1, y1, width=1.0, col=BONE):
        n = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        r = width / 2
        for i in range(n + 1):
            t = i / n
            x, y = x0 + (x1 - x0) * t, y0 + (y1 - y0) * t
            for oy in range(-int(r) - 1, int(r) + 2):
                for ox in range(-int(r) - 1, int(r) + 2):
                    if ox * ox + oy * oy <= r * r + 0.25:
                        self.put(x + ox, y + oy, col)

    def poly(self, pts, col=BONE):
        for y in range(self.h):
            yc = y + 0.5
            xs = []
            for (x0, y0), (x1, y1) in zip(pts, pts[1:] + pts[:1]):
                if (y0 <= yc < y1) or (y1 <= yc < y0):
                    xs.append(x0 + (yc - y0) * (x1 - x0) / (y1 - y0))
            xs.sort()
            for a, b in zip(xs[0::2], xs[1::2]):
                for x in range(int(math.ceil(a - 0.5)), int(math.floor(b - 0.5)) + 1):
                    self.put(x, y, col)

    def detail(self, x0, y0, x1, y1, width=1.0):
        """A darker line drawn only over the fossil."""
        n = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(n + 1):
            t = i / n
            x, y = int(x0 + (x1 - x0) * t), int(y0 + (y1 - y0) * t)
            for o in range(int(width)):
                if 0 <= x + o < self.w and 0 <= y < self.h and self.c[y][x + o] is not None:
                    self.c[y][x + o] = BONE_DARK


def skeleton(p, w, h, biped, neck=0.25, tail=0.3):
    """A walking skeleton: spine, ribs, skull, tail and legs, filling the box."""
    body_x, body_y = w * 0.45, h * 0.45
    rx, ry = w * 0.2, h * 0.16
    p.ellipse(body_x, body_y, rx, ry)
    for i in range(5):
        x = body_x - rx * 0.7 + i * rx * 0.35
        p.detail(x, body_y - ry * 0.6, x, body_y + ry * 0.8)
    head_x = w * (0.82 if biped else 0.86)
    head_y = h * (0.22 if biped else 0.3 - neck * 0.3)
    p.line(body_x + rx * 0.8, body_y - ry * 0.3, head_x - 3, head_y + 2, max(2, h * 0.06))
    p.ellipse(head_x, head_y, max(3, w * 0.08), max(2.5, h * 0.09))
    p.detail(head_x - w * 0.02, head_y, head_x + w * 0.06, head_y + 1)
    p.line(body_x - rx * 0.9, body_y, w * 0.03, h * (0.3 if biped else 0.4), max(2, h * 0.05))
    legs = [(body_x - rx * 0.5, body_x - rx * 0.5), (body_x + rx * 0.5, body_x + rx * 0.55)]
    if biped:
        legs = [(body_x, body_x + w * 0.04)]
        p.line(body_x + rx * 0.6, body_y + ry * 0.3, body_x + rx * 1.0, body_y + ry * 1.5, max(1.5, h * 0.03))
    for x0, x1 in legs:
        p.line(x0, body_y + ry * 0.5, x1 - w * 0.03, h * 0.72, max(2, h * 0.06))
        p.line(x1 - w * 0.03, h * 0.72, x1, h * 0.96, max(2, h * 0.05))
        p.line(x1 - 2, h * 0.96, x1 + 3, h * 0.96, 2)


def draw(kind, w, h):
    p = Pic(w, h)
    shape = SHAPE.get(kind, "quadruped")
    if shape == "trilobite":
        p.ellipse(w / 2, h * 0.55, w * 0.45, h * 0.43)
        p.ellipse(w / 2, h * 0.2, w * 0.48, h * 0.18)
        for i in range(1, 7):
            y = h * 0.3 + i * h * 0.09
            p.detail(w * 0.12, y, w * 0.88, y)
        p.detail(w / 2 - 1, h * 0.1, w / 2 - 1, h * 0.95, 2)
    elif shape == "spiral":
        p.ellipse(w / 2, h / 2, w * 0.48, h * 0.48)
        cx, cy = w / 2, h / 2
        for i in range(260):
            a = i * 0.09
            r = (min(w, h) * 0.46) * math.exp(-0.09 * a)
            p.detail(cx + r * math.cos(a), cy + r * math.sin(a), cx + r * math.cos(a) + 0.5, cy + r * math.sin(a))
        for k in range(12):
            a = k * math.pi / 6
            p.detail(cx + 0.25 * w * math.cos(a), cy + 0.25 * h * math.sin(a), cx + 0.47 * w * math.cos(a),
                     cy + 0.47 * h * math.sin(a))
    elif shape == "cone":
        if w > h:
            p.poly([(1, h * 0.5), (w - 1, 1), (w - 1, h - 1)])
            for i in range(1, 8):
                x = w * i / 8
                p.detail(x, h * 0.5 - h * 0.5 * x / w + 1, x, h * 0.5 + h * 0.5 * x / w - 1)
        else:
            p.poly([(w * 0.5, h - 1), (1, 2), (w - 1, 2)])
            for i in range(1, 7):
                y = h * i / 7
                p.detail(w * 0.3, y, w * 0.7, y)
    elif shape in ("fern", "leaf"):
        p.line(w * 0.5, h - 1, w * 0.5, 1, 2)
        for i in range(8):
            y = h * 0.1 + i * h * 0.1
            span = w * (0.45 if shape == "fern" else 0.35) * math.sin(math.pi * (i + 1) / 9)
            if shape == "fern":
                p.line(w * 0.5, y + 3, w * 0.5 - span, y, 2.5)
                p.line(w * 0.5, y + 3, w * 0.5 + span, y, 2.5)
            else:
                p.ellipse(w * 0.5, h * 0.45, w * 0.4, h * 0.42)
        if shape == "leaf":
            for i in range(5):
                y = h * 0.2 + i * h * 0.13
                p.detail(w * 0.5, y + 4, w * 0.22, y)
                p.detail(w * 0.5, y + 4, w * 0.78, y)
    elif shape in ("fish", "swimmer", "whale"):
        long_neck = shape == "swimmer" and kind in (24, 40)
        p.ellipse(w * 0.45, h * 0.5, w * 0.3, h * (0.3 if shape != "whale" else 0.25))
        p.poly([(w * 0.12, h * 0.5), (1, h * 0.1), (w * 0.06, h * 0.5), (1, h * 0.9)])
        if long_neck:
            p.line(w * 0.7, h * 0.45, w * 0.9, h * 0.18, max(2, h * 0.07))
            p.ellipse(w * 0.92, h * 0.16, w * 0.05, h * 0.08)
        else:
            p.ellipse(w * 0.8, h * 0.5, w * 0.15, h * 0.24)
            p.detail(w * 0.82, h * 0.42, w * 0.84, h * 0.42, 2)
        p.detail(w * 0.15, h * 0.5, w * 0.72, h * 0.5, 2)
        for i in range(9):
            x = w * 0.2 + i * w * 0.055
            p.detail(x, h * 0.28, x + 2, h * 0.72)
        if shape != "fish":
            for fx, fy in ((0.35, 0.85), (0.6, 0.85)):
                p.line(w * fx, h * 0.7, w * (fx - 0.08), h * fy + h * 0.1, max(2, h * 0.08))
    elif shape == "crab":
        # A horseshoe crab from above: the rounded head shield, the hinged body and the tail spine.
        p.ellipse(w * 0.5, h * 0.34, w * 0.48, h * 0.3)
        p.poly([(w * 0.2, h * 0.5), (w * 0.8, h * 0.5), (w * 0.68, h * 0.75), (w * 0.32, h * 0.75)])
        p.line(w * 0.5, h * 0.74, w * 0.5, h - 1, 2)
        p.detail(w * 0.12, h * 0.5, w * 0.88, h * 0.5)
        p.detail(w * 0.5, h * 0.1, w * 0.5, h * 0.72)
        p.detail(w * 0.3, h * 0.22, w * 0.34, h * 0.26, 2)
        p.detail(w * 0.66, h * 0.22, w * 0.7, h * 0.26, 2)
    elif shape == "scorpion":
        p.ellipse(w * 0.5, h * 0.35, w * 0.46, h * 0.32)
        p.poly([(w * 0.25, h * 0.55), (w * 0.75, h * 0.55), (w * 0.55, h * 0.85), (w * 0.45, h * 0.85)])
        p.line(w * 0.5, h * 0.8, w * 0.5, h - 1, 2)
        for i in range(4):
            y = h * 0.3 + i * h * 0.08
            p.line(w * 0.15, y, 1, y + h * 0.1, 1.5)
            p.line(w * 0.85, y, w - 2, y + h * 0.1, 1.5)
        p.detail(w * 0.2, h * 0.35, w * 0.8, h * 0.35)
    elif shape == "crinoid":
        p.line(w * 0.5, h - 1, w * 0.5, h * 0.45, 3)
        for k in range(7):
            a = math.pi * (0.15 + 0.7 * k / 6)
            p.line(w * 0.5, h * 0.45, w * 0.5 - math.cos(a) * w * 0.46, h * 0.45 - math.sin(a) * h * 0.42, 3)
        for i in range(6):
            y = h * 0.5 + i * h * 0.08
            p.detail(w * 0.46, y, w * 0.56, y)
    elif shape == "footprint":
        p.ellipse(w * 0.5, h * 0.72, w * 0.28, h * 0.2)
        for dx in (-0.3, 0, 0.3):
            p.line(w * 0.5, h * 0.65, w * (0.5 + dx), h * 0.08, max(3, w * 0.16))
    elif shape in ("tooth", "claw"):
        p.poly([(w * 0.2, h - 2), (w * 0.85, h - 2), (w * 0.6, h * 0.35), (w * 0.25, 1)])
        p.detail(w * 0.3, h * 0.75, w * 0.75, h * 0.75)
    elif shape == "egg":
        p.ellipse(w / 2, h / 2, w * 0.42, h * 0.47)
        p.detail(w * 0.3, h * 0.35, w * 0.45, h * 0.5)
        p.detail(w * 0.45, h * 0.5, w * 0.38, h * 0.7)
        p.detail(w * 0.6, h * 0.3, w * 0.7, h * 0.55)
    elif shape == "skin":
        p.ellipse(w / 2, h / 2, w * 0.48, h * 0.46)
        for y in range(3, h, 5):
            for x in range(3 + (y // 5 % 2) * 2, w, 5):
                p.detail(x, y, x + 1, y)
    elif shape == "turtle":
        p.ellipse(w * 0.5, h * 0.5, w * 0.36, h * 0.4)
        p.ellipse(w * 0.9, h * 0.45, w * 0.09, h * 0.12)
        for fx, fy in ((0.25, 0.1), (0.7, 0.1), (0.25, 0.9), (0.7, 0.9)):
            p.ellipse(w * fx, h * fy, w * 0.1, h * 0.1)
        p.detail(w * 0.2, h * 0.5, w * 0.8, h * 0.5)
        p.detail(w * 0.5, h * 0.15, w * 0.5, h * 0.85)
    elif shape == "amber":
        p.ellipse(w / 2, h / 2, w * 0.48, h * 0.46, AMBER)
        p.ellipse(w / 2, h / 2, w * 0.12, h * 0.2, EDGE)
        p.line(w * 0.35, h * 0.4, w * 0.65, h * 0.6, 1, EDGE)
        p.line(w * 0.35, h * 0.6, w * 0.65, h * 0.4, 1, EDGE)
    elif shape == "shell":
        p.ellipse(w / 2, h * 0.55, w * 0.45, h * 0.42)
        p.detail(w * 0.3, h * 0.4, w * 0.7, h * 0.7, 2)
    elif shape == "skull":
        p.ellipse(w * 0.4, h * 0.45, w * 0.38, h * 0.38)
        p.poly([(w * 0.5, h * 0.5), (w - 1, h * 0.6), (w * 0.95, h * 0.85), (w * 0.45, h * 0.82)])
        p.ellipse(w * 0.45, h * 0.4, w * 0.08, h * 0.1, EDGE)
        for i in range(5):
            x = w * 0.55 + i * w * 0.08
            p.detail(x, h * 0.7, x, h * 0.8)
    elif shape == "wings":
        p.ellipse(w * 0.5, h * 0.55, w * 0.08, h * 0.2)
        p.poly([(w * 0.5, h * 0.45), (1, h * 0.2), (w * 0.15, h * 0.55)])
        p.poly([(w * 0.5, h * 0.45), (w - 2, h * 0.2), (w * 0.85, h * 0.55)])
        p.line(w * 0.55, h * 0.4, w * 0.75, h * 0.08, 2)
        p.ellipse(w * 0.78, h * 0.08, w * 0.06, h * 0.07)
        p.detail(w * 0.45, h * 0.42, w * 0.05, h * 0.22)
        p.detail(w * 0.55, h * 0.42, w * 0.95, h * 0.22)
    else:
        skeleton(p, w, h, shape == "biped")
    return p


def finish(p, pieces):
    """Outline pixels and the piece map: bands of equal width from left to right."""
    filled = [(x, y) for y in range(p.h) for x in range(p.w) if p.c[y][x] is not None]
    xs = [x for x, _ in filled]
    lo, hi = min(xs), max(xs)
    rgba = [[(0, 0, 0, 0)] * p.w for _ in range(p.h)]
    grey = [[0] * p.w for _ in range(p.h)]
    for x, y in filled:
        edge = any(not (0 <= x + dx < p.w and 0 <= y + dy < p.h) or p.c[y + dy][x + dx] is None
                   for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
        if edge:
            rgba[y][x] = EDGE + (255,)
            grey[y][x] = 255
        else:
            r, g, b = p.c[y][x]
            shade = 1.0 - 0.18 * y / max(1, p.h - 1)
            rgba[y][x] = (int(r * shade), int(g * shade), int(b * shade), 255)
            grey[y][x] = 1 + min(pieces - 1, (x - lo) * pieces // (hi - lo + 1))
    used = {v for row in grey for v in row} - {0, 255}
    assert used == set(range(1, pieces + 1)), (pieces, used)
    return rgba, grey


def png(path, w, h, rows, colour):
    raw = b"".join(b"\x00" + bytes(v for px in row for v in (px if colour else (px,))) for row in rows)
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    head = struct.pack(">IIBBBBB", w, h, 8, 6 if colour else 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    W, H = 118 * 15, 82 * 4
    sheet = [[(0, 0, 0, 0)] * W for _ in range(H)]
    pieces = [[0] * W for _ in range(H)]
    for i, (w, h) in enumerate(SIZES):
        rgba, grey = finish(draw(i + 1, w, h), PIECES[RARITY[i]])
        ox, oy = i % 15 * 118, i // 15 * 82
        for y in range(h):
            sheet[oy + y][ox:ox + w] = rgba[y]
            pieces[oy + y][ox:ox + w] = grey[y]
    here = os.path.dirname(os.path.abspath(__file__))
    png(os.path.join(here, "fossil_sheet.png"), W, H, sheet, True)
    png(os.path.join(here, "fossil_bone_map.png"), W, H, pieces, False)


if __name__ == "__main__":
    main()
