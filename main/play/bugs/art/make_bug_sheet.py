#!/usr/bin/env python3
"""Draws the bug hunt's sprite sheet: 72 pixel-art bugs on a 12 x 6 grid of 47 x 50 cells,
each anchored at its cell's top-left corner with the width and height of the sprite tables in
bug_sprites.cpp. Run it from anywhere; it writes bug_sheet.png beside itself."""
import colorsys
import math
import os
import re
import struct
import zlib

WIDTHS = [
    [47, 47, 43, 47, 47, 43, 47, 47, 47, 47, 47, 47],
    [47, 47, 43, 43, 47, 47, 47, 47, 47, 47, 47, 47],
    [41, 41, 43, 43, 47, 47, 47, 43, 47, 47, 47, 47],
    [47, 47, 47, 47, 47, 47, 47, 43, 47, 47, 47, 43],
    [47, 43, 43, 47, 47, 47, 47, 47, 43, 47, 47, 47],
    [43, 43, 43, 43, 43, 43, 43, 47, 47, 43, 47, 47],
]
HEIGHTS = [
    [43, 43, 39, 43, 43, 39, 43, 43, 43, 43, 43, 43],
    [42, 42, 38, 38, 42, 42, 42, 42, 42, 42, 48, 42],
    [40, 40, 45, 45, 50, 50, 50, 45, 50, 50, 50, 50],
    [47, 47, 47, 47, 48, 47, 47, 45, 47, 50, 47, 42],
    [50, 45, 41, 45, 50, 50, 48, 45, 45, 45, 50, 50],
    [45, 45, 42, 42, 42, 42, 38, 46, 46, 42, 50, 46],
]
# The picture of a kind follows its name in the kinds table (bug_kinds.cpp): the first
# keyword (the longest first) picks the shape; anything else is a beetle.
SHAPES = [("사슴벌레", 8), ("반딧불", 9), ("박각시", 3), ("나방", 3), ("나비", 2), ("잠자리", 4),
          ("하루살이", 4), ("무당", 1), ("물벼룩", 1), ("거미", 12), ("개미", 5), ("톡토기", 5),
          ("매미", 11), ("꿀벌", 7), ("호박벌", 7), ("쌍살벌", 7), ("말벌", 7), ("꽃등에", 7), ("공벌레", 10), ("애벌레", 10), ("여치", 6),
          ("귀뚜라미", 6), ("방울벌레", 6), ("메뚜기", 6), ("방아깨비", 6), ("풀무치", 6),
          ("사마귀", 6), ("대벌레", 6), ("소금쟁이", 6)]


def kind_names():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "bug_kinds.cpp"), encoding="utf-8") as f:
        return re.findall(r'"([^"\x00-\x7f][^"]*)"', f.read())[:72]


def shape_of(name):
    for word, shape in sorted(SHAPES, key=lambda ws: -len(ws[0])):
        if word in name:
            return shape
    return 0


# One base hue per habitat group (meadow, forest, water, garden, night, rare places).
GROUP_HUES = [0.28, 0.08, 0.55, 0.95, 0.72, 0.13]


class Sprite:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[None] * w for _ in range(h)]

    def put(self, x, y, c):
        x, y = int(round(x)), int(round(y))
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def ellipse(self, cx, cy, rx, ry, c):
        for y in range(self.h):
            for x in range(self.w):
                dx, dy = (x + 0.5 - cx) / max(rx, 0.5), (y + 0.5 - cy) / max(ry, 0.5)
                if dx * dx + dy * dy <= 1:
                    self.px[y][x] = c

    def line(self, x0, y0, x1, y1, c, width=1):
        n = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(n + 1):
            t = i / n
            x, y = x0 + (x1 - x0) * t, y0 + (y1 - y0) * t
            for ox in range(width):
                self.put(x + ox - width // 2, y, c)

    def mirror(self):
        for y in range(self.h):
            for x in range(self.w // 2):
                if self.px[y][x] is not None:
                    self.px[y][self.w - 1 - x] = self.px[y][x]

    def outline(self, ink):
        out = [row[:] for row in self.px]
        for y in range(self.h):
            for x in range(self.w):
                if self.px[y][x] is None:
                    continue
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                    nx, ny = x + dx, y + dy
                    if not (0 <= nx < self.w and 0 <= ny < self.h) or self.px[ny][nx] is None:
                        out[y][x] = ink
                        break
        self.px = out


def rgb(h, s, v):
    r, g, b = colorsys.hsv_to_rgb(h % 1.0, max(0, min(1, s)), max(0, min(1, v)))
    return (int(r * 255), int(g * 255), int(b * 255), 255)


def draw(kind, w, h, shape):
    group, col = divmod(kind, 12)
    hue = GROUP_HUES[group] + ((kind * 37) % 12 - 5.5) * 0.035
    body = rgb(hue, 0.65, 0.78)
    dark = rgb(hue, 0.75, 0.42)
    light = rgb(hue, 0.35, 0.97)
    accent = rgb(hue + 0.5, 0.7, 0.9)
    ink = (34, 26, 22, 255)
    s = Sprite(w, h)
    cx = w / 2
    leg = ink
    # Legs and feelers first, bodies over them.
    if shape not in (2, 3, 4, 10, 12):
        for i, yy in enumerate((0.48, 0.6, 0.72)):
            s.line(cx - 4, h * yy, cx - w * 0.36, h * yy + (i - 1) * 4 + 3, leg)
        s.line(cx - 2, h * 0.2, cx - w * 0.22, h * 0.04, leg)
    if shape == 0:    # beetle
        s.ellipse(cx, h * 0.6, w * 0.26, h * 0.3, body)
        s.ellipse(cx, h * 0.26, w * 0.14, h * 0.1, dark)
        s.line(cx, h * 0.34, cx, h * 0.88, dark)
    elif shape == 1:  # spotted round bug
        s.ellipse(cx, h * 0.58, w * 0.3, h * 0.3, accent)
        s.ellipse(cx, h * 0.27, w * 0.13, h * 0.09, ink)
        for sx, sy in ((-0.12, 0.5), (-0.16, 0.68), (-0.06, 0.78)):
            s.ellipse(cx + w * sx, h * sy, 2.2, 2.2, ink)
        s.line(cx, h * 0.32, cx, h * 0.88, ink)
    elif shape in (2, 3):  # butterfly, moth
        top = accent if shape == 2 else light
        s.ellipse(cx - w * 0.22, h * 0.36, w * 0.22, h * 0.22, top)
        s.ellipse(cx - w * 0.18, h * 0.68, w * 0.16, h * 0.17, body)
        s.ellipse(cx - w * 0.24, h * 0.34, w * 0.07, h * 0.07, dark)
        s.ellipse(cx, h * 0.52, 2.5, h * 0.32, ink)
        s.line(cx - 1, h * 0.2, cx - w * 0.18, h * 0.03, ink)
    elif shape == 4:  # dragonfly
        s.ellipse(cx - w * 0.2, h * 0.3, w * 0.22, h * 0.08, light)
        s.ellipse(cx - w * 0.18, h * 0.45, w * 0.2, h * 0.07, light)
        s.ellipse(cx, h * 0.58, 2.5, h * 0.38, body)
        s.ellipse(cx, h * 0.16, w * 0.1, h * 0.08, accent)
    elif shape == 5:  # ant
        s.ellipse(cx, h * 0.74, w * 0.16, h * 0.17, dark)
        s.ellipse(cx, h * 0.5, w * 0.09, h * 0.1, body)
        s.ellipse(cx, h * 0.28, w * 0.12, h * 0.1, dark)
    elif shape == 6:  # grasshopper
        s.ellipse(cx, h * 0.56, w * 0.14, h * 0.36, body)
        s.line(cx - 4, h * 0.6, cx - w * 0.4, h * 0.35, dark, 2)
        s.line(cx - w * 0.4, h * 0.35, cx - w * 0.38, h * 0.92, dark, 2)
        s.ellipse(cx, h * 0.2, w * 0.11, h * 0.09, light)
    elif shape == 7:  # bee
        s.ellipse(cx - w * 0.2, h * 0.38, w * 0.16, h * 0.12, (235, 245, 255, 255))
        s.ellipse(cx, h * 0.6, w * 0.2, h * 0.28, rgb(0.13, 0.8, 0.95))
        for yy in (0.52, 0.64, 0.76):
            s.line(cx - w * 0.18, h * yy, cx + w * 0.18, h * yy, ink, 2)
        s.ellipse(cx, h * 0.28, w * 0.12, h * 0.09, ink)
    elif shape == 8:  # stag beetle
        s.line(cx - 3, h * 0.2, cx - w * 0.2, h * 0.02, dark, 3)
        s.ellipse(cx, h * 0.62, w * 0.24, h * 0.28, dark)
        s.ellipse(cx, h * 0.3, w * 0.16, h * 0.1, body)
        s.line(cx, h * 0.4, cx, h * 0.88, ink)
    elif shape == 9:  # firefly
        s.ellipse(cx, h * 0.5, w * 0.16, h * 0.3, dark)
        s.ellipse(cx, h * 0.76, w * 0.12, h * 0.12, rgb(0.16, 0.7, 1.0))
        s.ellipse(cx, h * 0.22, w * 0.1, h * 0.08, accent)
    elif shape == 10:  # caterpillar
        for i in range(6):
            t = i / 5
            s.ellipse(w * (0.15 + 0.7 * t), h * (0.62 + 0.12 * math.sin(t * 5)), w * 0.11, h * 0.12,
                      body if i % 2 else light)
        s.ellipse(w * 0.85, h * 0.5, w * 0.12, h * 0.13, dark)
    elif shape == 12:  # spider
        for i, yy in enumerate((0.3, 0.44, 0.58, 0.72)):
            s.line(cx - 4, h * 0.5, cx - w * 0.3, h * yy - 6, leg)
            s.line(cx - w * 0.3, h * yy - 6, cx - w * 0.44, h * yy + 4, leg)
        s.ellipse(cx, h * 0.62, w * 0.2, h * 0.22, body)
        s.ellipse(cx, h * 0.36, w * 0.12, h * 0.1, dark)
        s.ellipse(cx - w * 0.06, h * 0.6, 2, 2, accent)
    else:             # cicada
        s.ellipse(cx - w * 0.12, h * 0.58, w * 0.18, h * 0.36, (220, 236, 240, 255))
        s.ellipse(cx, h * 0.5, w * 0.14, h * 0.3, body)
        s.ellipse(cx, h * 0.22, w * 0.18, h * 0.09, dark)
    if shape != 10:
        s.mirror()
    s.outline(ink)
    # One bright pixel as a shine on the body.
    s.put(cx - w * 0.08, h * 0.5, (255, 255, 255, 255))
    return s


def png(width, height, rows):
    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    W, H = 12 * 47, 6 * 50
    sheet = [[(0, 0, 0, 0)] * W for _ in range(H)]
    names = kind_names()
    assert len(names) == 72, len(names)
    for kind in range(72):
        r, c = divmod(kind, 12)
        w, h = WIDTHS[r][c], HEIGHTS[r][c]
        s = draw(kind, w, h, shape_of(names[kind]))
        for y in range(h):
            for x in range(w):
                if s.px[y][x] is not None:
                    sheet[r * 50 + y][c * 47 + x] = s.px[y][x]
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bug_sheet.png")
    with open(out, "wb") as f:
        f.write(png(W, H, sheet))


if __name__ == "__main__":
    main()
