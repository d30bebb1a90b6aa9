#!/usr/bin/env python3
"""Draws the fishing game's two atlases: 100 pixel-art fish on a 10 x 10 grid of 50 x 67 cells,
each anchored at its cell's top-left corner, 50 wide and as high as the height table of
fish_sprites.cpp; the second atlas holds the gold forms in the same places. The body form and
the two colours of each kind come from the kinds table (fish_kinds.cpp). Run it from anywhere;
it writes fish_atlas.png and fish_atlas_gold.png beside itself."""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bugs", "art"))
from make_bug_sheet import png  # noqa: E402  (the bug sheet's PNG writer)
SHAPES = ["Std", "Tiny", "Long", "Eel", "Flat", "Round", "Cat", "Shark", "Ray", "Sail", "Sun"]
GOLD, GOLD_BELLY = (0xE8, 0xC2, 0x4A), (0xFF, 0xF0, 0xA8)


def heights():
    text = open(os.path.join(HERE, "fish_sprites.cpp"), encoding="utf-8").read()
    block = text[text.index("Heights = {"):]
    block = block[block.index("{") + 1:block.index("}")]
    return [int(v) for v in re.findall(r"\d+", block)]


def kinds():
    text = open(os.path.join(HERE, "..", "fish_kinds.cpp"), encoding="utf-8").read()
    rows = re.findall(r"\{(\d+), (\d), [\d.]+, [\d.]+, S::(\w+), 0x([0-9A-F]{8})u, 0x([0-9A-F]{8})u", text)
    return [(int(i), SHAPES.index(s), int(b, 16), int(l, 16)) for i, _, s, b, l in rows]


def rgb(argb):
    return ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255)


def mix(a, b, t):
    return tuple(round(x * (1 - t) + y * t) for x, y in zip(a, b))


def shade(c, f):
    return tuple(max(0, min(255, round(v * f))) for v in c)


def draw(shape, body, belly, h):
    w = 50
    cells = [[None] * w for _ in range(h)]

    def put(x, y, c):
        if 0 <= x < w and 0 <= y < h:
            cells[y][x] = c

    cy = (h - 1) / 2
    # Body half-length and half-height by form; the head is at the left.
    rx = {2: 21, 3: 23, 7: 21, 8: 16}.get(shape, 18)
    ry = max(2.0, {1: 0.36, 2: 0.26, 3: 0.2, 4: 0.42, 5: 0.42, 8: 0.3, 9: 0.22, 10: 0.4}.get(shape, 0.32) * h)
    cx = 22 if shape not in (2, 3) else 24
    for y in range(h):
        for x in range(w):
            dx, dy = (x - cx) / rx, (y - cy) / ry
            inside = dx * dx + dy * dy <= 1 if shape != 8 else abs(dx) + abs(dy) <= 1
            if inside:
                put(x, y, belly if y > cy + ry * 0.2 else body)
    # Tail: a fork behind the body (a thin whip for the ray and the eel).
    tail_x = int(cx + rx) - 1
    if shape in (3, 8):
        for i in range(w - tail_x):
            put(tail_x + i, int(round(cy)), body)
    else:
        spread = min(h / 2 - 1, ry * 1.4)
        for i in range(w - tail_x):
            reach = spread * (i + 1) / (w - tail_x)
            for y in range(int(cy - reach), int(cy + reach) + 1):
                if abs(y - cy) >= reach * 0.45 or i < 3:
                    put(tail_x + i, y, shade(body, 0.85))
    # Dorsal fin: a sail for the sailfish, a tall fin for the shark, a small one otherwise.
    top = cy - ry
    fin = {9: top, 7: max(0, top - ry * 0.9)}.get(shape, max(0, top - ry * 0.45))
    if shape == 9:
        fin = 0
    if shape not in (3, 8):
        for x in range(int(cx - rx * 0.4), int(cx + rx * 0.3)):
            f = (x - (cx - rx * 0.4)) / (rx * 0.7)
            for y in range(int(fin + (top - fin) * f), int(top) + 1):
                put(x, y, shade(body, 0.75))
    # Gill line and eye.
    for y in range(int(cy - ry * 0.5), int(cy + ry * 0.5) + 1):
        if cells[y][int(cx - rx * 0.55)] is not None:
            put(int(cx - rx * 0.55), y, shade(body, 0.7))
    ex, ey = int(cx - rx * 0.72), int(round(cy - ry * 0.25))
    put(ex, ey, (20, 20, 28))
    put(ex, ey - 1, (250, 250, 250))
    if shape == 4:
        put(ex + 2, ey - 1, (20, 20, 28))
    # A dark outline around the whole fish.
    out = [row[:] for row in cells]
    line = shade(body, 0.45)
    for y in range(h):
        for x in range(w):
            if cells[y][x] is None and any(
                    0 <= x + a < w and 0 <= y + b < h and cells[y + b][x + a] is not None
                    for a, b in ((1, 0), (-1, 0), (0, 1), (0, -1))):
                out[y][x] = line
    return out


def main():
    hs = heights()
    ks = kinds()
    assert len(hs) == 100 and len(ks) == 100, (len(hs), len(ks))
    for name, gold in (("fish_atlas.png", False), ("fish_atlas_gold.png", True)):
        sheet = [[(0, 0, 0, 0)] * 500 for _ in range(670)]
        for kid, shape, body, belly in ks:
            i = kid - 1
            b, l = rgb(body), rgb(belly)
            if gold:
                b, l = mix(b, GOLD, 0.7), mix(l, GOLD_BELLY, 0.7)
            cell = draw(shape, b, l, hs[i])
            ox, oy = i % 10 * 50, i // 10 * 67
            for y, row in enumerate(cell):
                for x, c in enumerate(row):
                    if c is not None:
                        sheet[oy + y][ox + x] = c + (255,)
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(png(500, 670, sheet))


if __name__ == "__main__":
    main()
