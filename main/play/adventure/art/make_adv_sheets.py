#!/usr/bin/env python3
"""Draws the adventure's sprite set as key grids: the 25 creature bodies, the zone elites and
bosses, the single pictures (campfire, chest, coin, companion ...), the effect frames, the 72
gear items, the design emblems and the twelve pets. Keys: a outline, b body, c shade, d eyes
and highlights; the palettes stay with the tables that use them. Standard library only; run it
from anywhere, it writes ../adv_sheets.inc beside the adventure's tables."""
import math
import os
import random

# The sizes the tables fix (adv_data.cpp): creature heights (18 wide), elite and boss heights
# (26 and 34 wide), the singles, the effect frames and the gear items.
CREATURE_HEIGHTS = [12, 14, 13, 11, 13, 13, 14, 10, 14, 11, 10, 13, 15, 14, 10, 15, 12, 14, 13, 13, 12, 12, 13, 12, 15]
ELITE_HEIGHTS = [22, 26, 20, 26, 26, 26, 26, 26]
BOSS_HEIGHTS = [32, 32, 34, 34, 30, 34, 30, 34]
SINGLES = [(14, 11), (14, 11), (15, 11), (14, 10), (8, 8), (14, 10), (10, 9), (12, 12), (10, 10), (10, 9), (8, 10),
           (9, 9), (10, 9), (8, 9), (9, 7), (10, 10), (9, 8), (9, 10), (8, 8), (8, 8), (9, 9), (11, 9), (9, 8), (9, 7),
           (9, 9), (12, 9)]
WEAPON_SIZES = [[10, 12, 12, 10, 13, 12, 11, 12], [13, 10, 15, 15, 15, 15, 15, 15], [13, 10, 13, 13, 13, 13, 13, 13]]


class Grid:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [["."] * w for _ in range(h)]

    def put(self, x, y, k):
        x, y = int(math.floor(x + 0.5)), int(math.floor(y + 0.5))
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = k

    def get(self, x, y):
        return self.px[y][x] if 0 <= x < self.w and 0 <= y < self.h else "."

    def ellipse(self, cx, cy, rx, ry, k, top_only=False):
        for y in range(self.h):
            for x in range(self.w):
                dx, dy = (x - cx) / max(rx, 0.5), (y - cy) / max(ry, 0.5)
                if dx * dx + dy * dy <= 1.0 and (not top_only or y <= cy):
                    self.px[y][x] = k

    def rect(self, x0, y0, x1, y1, k):
        for y in range(int(y0), int(y1) + 1):
            for x in range(int(x0), int(x1) + 1):
                self.put(x, y, k)

    def line(self, x0, y0, x1, y1, k):
        n = int(max(abs(x1 - x0), abs(y1 - y0))) + 1
        for i in range(n + 1):
            t = i / n
            self.put(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, k)

    def shade(self, from_row):
        """The lower part of the body in the shade key."""
        for y in range(self.h):
            for x in range(self.w):
                if self.px[y][x] == "b" and y >= from_row:
                    self.px[y][x] = "c"

    def outline(self):
        """A one-cell outline around everything drawn, kept inside the grid."""
        filled = [[self.px[y][x] != "." for x in range(self.w)] for y in range(self.h)]
        for y in range(self.h):
            for x in range(self.w):
                if not filled[y][x]:
                    continue
                edge = any(not (0 <= x + dx < self.w and 0 <= y + dy < self.h) or not filled[y + dy][x + dx]
                           for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                if edge and self.px[y][x] != "d":
                    self.px[y][x] = "a"

    def text(self):
        return "".join("".join(r) for r in self.px)


def eyes(g, x, y, gap=3):
    g.put(x, y, "d")
    g.put(x + gap, y, "d")


# Creature families; every creature faces left, towards the hero.
def slime(g, r):
    w, h = g.w, g.h
    g.ellipse(w / 2 - 0.5, h - 1, w / 2 - 1 - r.randint(0, 2), h - 1.5, "b", top_only=True)
    g.rect(1, h - 2, w - 2, h - 1, "b")
    g.outline()
    g.shade(h - 3)
    eyes(g, w // 2 - 3, h - 5 - r.randint(0, 2))


def beetle(g, r):
    w, h = g.w, g.h
    g.ellipse(w / 2 + 1, h / 2, w / 2 - 2, h / 2 - 2, "b")
    g.ellipse(4, h / 2, 3, 2.5, "b")
    for i in range(3):
        g.line(6 + i * 3, h - 3, 5 + i * 3, h - 1, "a")
    g.line(1, h / 2 - 2, 0, h / 2 - 4 - r.randint(0, 1), "a")
    g.outline()
    g.shade(h // 2 + 1)
    g.line(w / 2 + 1, 2, w / 2 + 1, h - 4, "a")
    g.put(3, h // 2 - 1, "d")


def bat(g, r):
    w, h = g.w, g.h
    cy = h / 2
    body = max(2.5, h / 5)
    g.ellipse(w / 2 - 0.5, cy, body, body, "b")
    span = int(w / 2 - 1 - body)
    for side in (-1, 1):
        for i in range(span + 1):
            x = w / 2 - 0.5 + side * (body + i)
            lift = math.sin(i / max(1, span) * math.pi) * h / 4
            scallop = 1 if i % 3 == 2 else 0
            g.line(x, cy - body - lift + body, x, cy + body * 0.6 - scallop, "b")
    g.put(w / 2 - body * 0.6, cy - body - 1, "b")
    g.put(w / 2 + body * 0.6 - 1, cy - body - 1, "b")
    g.outline()
    g.shade(int(cy + body * 0.5))
    eyes(g, int(w / 2) - 2, int(cy) - 1, 2)


def beast(g, r):
    w, h = g.w, g.h
    g.ellipse(w / 2 + 2, h / 2 + 1, w / 2 - 3, h / 2 - 3, "b")
    g.ellipse(4.5, h / 2 - 1, 3.5, 3.2, "b")
    g.put(3, h / 2 - 5, "b")
    g.put(6, h / 2 - 5, "b")
    for x in (6, 9, w - 7, w - 4):
        g.rect(x, h - 4, x + 1, h - 1, "b")
    g.line(w - 2, h / 2, w - 1, h / 2 - 3 - r.randint(0, 2), "b")
    g.outline()
    g.shade(h - 5)
    g.put(3, h // 2 - 2, "d")


def mushroom(g, r):
    w, h = g.w, g.h
    cap = h // 2 + 1
    g.ellipse(w / 2 - 0.5, cap, w / 2 - 1, cap - 1, "b", top_only=True)
    g.rect(w / 2 - 3, cap, w / 2 + 2, h - 1, "c")
    g.outline()
    for i in range(3 + r.randint(0, 2)):
        g.put(r.randint(4, w - 5), r.randint(2, cap - 2), "d")
    eyes(g, w // 2 - 3, cap + 2)


def ghost(g, r):
    w, h = g.w, g.h
    g.ellipse(w / 2 - 0.5, h / 2, w / 2 - 2, h / 2 - 1, "b", top_only=True)
    g.rect(2, h / 2, w - 3, h - 2, "b")
    for x in range(2, w - 2):
        if x % 3 == 0:
            g.put(x, h - 1, "b")
    g.outline()
    g.shade(h - 3)
    eyes(g, w // 2 - 3, h // 2 - 1)
    g.put(w // 2 - 2, h // 2 + 2, "a")


def golem(g, r):
    w, h = g.w, g.h
    g.rect(4, 1, w - 5, h // 2, "b")
    g.rect(2, h // 2, w - 3, h - 3, "b")
    g.rect(3, h - 3, 6, h - 1, "b")
    g.rect(w - 7, h - 3, w - 4, h - 1, "b")
    g.outline()
    g.shade(h // 2 + 2)
    for _ in range(3):
        g.put(r.randint(4, w - 5), r.randint(h // 2 + 1, h - 4), "a")
    eyes(g, 6, 3, 4)


def serpent(g, r):
    w, h = g.w, g.h
    phase = r.random() * 3
    for x in range(3, w - 1):
        y = h / 2 + math.sin(x / 2.2 + phase) * (h / 4)
        g.ellipse(x, y, 1.6, 2.0, "b")
    g.ellipse(3, h / 2 - 1, 3, 2.6, "b")
    g.outline()
    g.shade(h // 2 + 2)
    g.put(2, h // 2 - 2, "d")


FAMILIES = [slime, beetle, bat, beast, mushroom, ghost, golem, serpent]


def creature(w, h, n, boss=False):
    g = Grid(w, h)
    r = random.Random(1000 + n)
    FAMILIES[n % len(FAMILIES)](g, r)
    if boss:  # a crown of highlight spikes on the top row that holds the body
        top = next(y for y in range(h) if any(k != "." for k in g.px[y]))
        xs = [x for x in range(w) if g.px[top][x] != "."]
        if xs and top >= 2:
            for x in range(xs[0], xs[-1] + 1, 3):
                g.put(x, top - 1, "d")
                g.put(x, top - 2, "d")
    return g.text()


# Single pictures.
def campfire(w, h):
    g = Grid(w, h)
    g.line(1, h - 1, w - 2, h - 3, "a")
    g.line(1, h - 3, w - 2, h - 1, "a")
    g.ellipse(w / 2 - 0.5, h - 4, 3.5, 4.5, "b", top_only=True)
    g.rect(w / 2 - 4, h - 4, w / 2 + 3, h - 3, "b")
    g.ellipse(w / 2 - 0.5, h - 3.5, 2.2, 3.2, "c", top_only=True)
    g.ellipse(w / 2 - 0.5, h - 3, 1.0, 1.8, "d", top_only=True)
    return g.text()


def chest(w, h):
    g = Grid(w, h)
    g.rect(0, 3, w - 1, h - 1, "b")
    g.ellipse(w / 2 - 0.5, 3, w / 2 - 0.5, 3, "c", top_only=True)
    g.outline()
    g.line(0, 4, w - 1, 4, "a")
    g.rect(w // 2 - 1, 3, w // 2, 6, "d")
    return g.text()


def coin(w, h):
    g = Grid(w, h)
    g.ellipse(w / 2 - 0.5, h / 2 - 0.5, w / 2 - 0.5, h / 2 - 0.5, "b")
    g.outline()
    g.line(w / 2 - 0.5, 2, w / 2 - 0.5, h - 3, "c")
    g.put(w // 2 - 2, 2, "d")
    return g.text()


def icon(w, h, n):
    """The other single pictures: a gem, a potion, a star, a heart, a key, a scroll, an egg ..."""
    g = Grid(w, h)
    kind = n % 6
    if kind == 0:  # gem
        for y in range(h):
            half = (y + 1) if y < h // 3 else (h - y) * 0.6
            g.rect(w / 2 - half, y, w / 2 + half - 1, y, "b")
        g.outline()
        g.put(w // 2 - 1, 1, "d")
    elif kind == 1:  # potion
        g.ellipse(w / 2 - 0.5, h - h / 3 - 0.5, w / 2 - 1, h / 3, "b")
        g.rect(w / 2 - 1, 1, w / 2, h / 3, "c")
        g.outline()
        g.put(w // 2 - 2, h - h // 3 - 1, "d")
    elif kind == 2:  # star
        cx, cy = w / 2 - 0.5, h / 2 - 0.5
        for i in range(5):
            a = -math.pi / 2 + i * 2 * math.pi / 5
            g.line(cx, cy, cx + math.cos(a) * (w / 2 - 0.5), cy + math.sin(a) * (h / 2 - 0.5), "b")
        g.ellipse(cx, cy, 1.6, 1.6, "b")
        g.outline()
        g.put(cx, cy, "d")
    elif kind == 3:  # heart
        g.ellipse(w / 4, h / 3, w / 4, h / 3, "b")
        g.ellipse(w - 1 - w / 4, h / 3, w / 4, h / 3, "b")
        for y in range(h // 3, h):
            half = (h - y) * w / (2 * (h - h / 3))
            g.rect(w / 2 - half, y, w / 2 + half - 1, y, "b")
        g.outline()
        g.put(w // 4, h // 3 - 1, "d")
    elif kind == 4:  # key
        g.ellipse(2.5, h / 2 - 0.5, 2.5, 2.5, "b")
        g.rect(4, h // 2 - 1, w - 1, h // 2, "b")
        g.rect(w - 3, h // 2, w - 2, h // 2 + 2, "b")
        g.outline()
        g.put(2, h // 2 - 1, "d")
    else:  # egg
        g.ellipse(w / 2 - 0.5, h / 2, w / 2 - 1, h / 2 - 0.5, "b")
        g.outline()
        g.shade(h - 3)
        g.put(w // 2 - 2, 2, "d")
        g.put(w // 2 + 1, h // 2, "d")
    return g.text()


def companion(w, h):
    g = Grid(w, h)
    g.ellipse(w / 2, h - 4, w / 2 - 1.5, 3.5, "b")
    g.ellipse(3.5, h - 7, 3, 3, "b")
    g.put(1, h - 11, "b")
    g.put(5, h - 11, "b")
    g.line(w - 2, h - 5, w - 1, h - 9, "b")
    g.outline()
    g.shade(h - 2)
    g.put(4, h - 8, "d")
    return g.text()


def single(i, w, h):
    if i == 3:
        return campfire(w, h)
    if i == 5:
        return chest(w, h)
    if i == 6:
        return coin(w, h)
    if i == 7:
        return companion(w, h)
    if i in (0, 1, 2):  # banners and a tent: the camp's markers
        g = Grid(w, h)
        g.line(1, 0, 1, h - 1, "a")
        g.rect(2, 1, w - 2, h // 2 + 1, "b")
        g.line(2, h // 2 + 1, w - 2, h // 2 + 1, "c")
        g.put(w // 2, h // 4 + 1, "d")
        return g.text()
    return icon(w, h, i)


# Effect frames: arcs and bursts in the effect keys (a: main colour, b..d: light keys).
def swing(w, h, n):
    g = Grid(w, h)
    for i in range(10):
        t = i / 9
        a = -1.2 + t * 2.4 + n * 0.5
        r = h / 2 - 0.5
        g.put(1 + math.cos(a) * r * 0.9, h / 2 - 0.5 + math.sin(a) * r, "a")
        g.put(2 + math.cos(a) * (r - 1) * 0.9, h / 2 - 0.5 + math.sin(a) * (r - 1), "b" if i % 3 else "a")
    return g.text()


def burst(w, h, n, of, inner="b"):
    g = Grid(w, h)
    cx, cy = w / 2 - 0.5, h / 2 - 0.5
    reach = (n + 1) / of * (w / 2 - 0.5)
    for i in range(8):
        a = i * math.pi / 4 + n * 0.3
        g.line(cx + math.cos(a) * reach * 0.3, cy + math.sin(a) * reach * 0.3, cx + math.cos(a) * reach,
               cy + math.sin(a) * reach, "a")
    if n < of - 1:
        g.ellipse(cx, cy, max(0.6, reach * 0.35), max(0.6, reach * 0.35), inner)
    g.put(cx, cy, "d" if n == 0 else inner)
    return g.text()


def puff(w, h, n):
    g = Grid(w, h)
    cx, cy = w / 2 - 0.5, h / 2 - 0.5
    r = 1.2 + n * 1.0
    for i in range(6):
        a = i * math.pi / 3 + n * 0.4
        g.ellipse(cx + math.cos(a) * r, cy + math.sin(a) * r, 1.2 - n * 0.2, 1.2 - n * 0.2, "a")
    if n < 2:
        g.ellipse(cx, cy, 1.5 - n * 0.6, 1.5 - n * 0.6, "b")
    return g.text()


# Gear items: weapons by class (row 0 swords, row 1 daggers and bows, row 2 staves), then the
# body piece, helm, gloves, boots, ring and amulet rows.
def sword(s, region):
    g = Grid(s, s)
    g.line(2, s - 3, s - 2, 1, "b")
    g.line(3, s - 3, s - 2, 2, "c")
    g.line(1, s - 5, 5, s - 1, "a" if region < 4 else "d")
    g.line(0, s - 1, 2, s - 3, "c")
    g.outline()
    g.put(s - 2, 1, "d")
    return g.text()


def dagger(s, region):
    g = Grid(s, s)
    if region % 2 == 0:
        g.line(3, s - 4, s - 3, 3, "b")
        g.line(2, s - 6, 6, s - 2, "c")
        g.line(1, s - 2, 3, s - 4, "c")
    else:  # a bow
        for i in range(s):
            a = -1.1 + 2.2 * i / (s - 1)
            g.put(s / 2 + math.cos(a) * (s / 2 - 1.5) - 2, s / 2 - 0.5 + math.sin(a) * (s / 2 - 1), "b")
        g.line(s / 2 - 2 + math.cos(-1.1) * (s / 2 - 1.5), 1, s / 2 - 2 + math.cos(-1.1) * (s / 2 - 1.5), s - 2, "c")
    g.outline()
    g.put(s - 4, 3, "d")
    return g.text()


def staff(s, region):
    g = Grid(s, s)
    g.line(2, s - 1, s - 4, 3, "c")
    g.ellipse(s - 3, 2.5, 1.8 + region * 0.1, 1.8, "b")
    g.outline()
    g.put(s - 3, 2, "d")
    return g.text()


def armour(kind):
    """One shape per kind of the armour rows; the zones differ by their palettes."""
    s = 14
    g = Grid(s, s)
    if kind == 3:  # body piece
        g.rect(3, 2, 10, 12, "b")
        g.rect(1, 2, 12, 5, "b")
        g.rect(5, 1, 8, 2, ".")
    elif kind == 4:  # helm
        g.ellipse(6.5, 8, 5.5, 6, "b", top_only=True)
        g.rect(1, 8, 12, 10, "b")
        g.rect(4, 8, 9, 9, "c")
        g.line(6.5, 0, 6.5, 2, "d")
    elif kind == 5:  # gloves
        g.rect(3, 3, 10, 10, "b")
        g.rect(10, 5, 12, 8, "b")
        g.rect(3, 10, 10, 12, "c")
    elif kind == 6:  # boots
        g.rect(3, 1, 8, 10, "b")
        g.rect(3, 9, 12, 12, "b")
        g.rect(3, 12, 12, 12, "c")
    elif kind == 7:  # ring
        g.ellipse(6.5, 8, 5, 5, "b")
        g.ellipse(6.5, 8, 3, 3, ".")
        g.ellipse(6.5, 2.5, 2, 2, "d")
    else:  # amulet
        g.line(1, 1, 6.5, 7, "c")
        g.line(12, 1, 6.5, 7, "c")
        g.ellipse(6.5, 9, 3.5, 3.5, "b")
    g.outline()
    if kind != 7:
        g.shade(10)
    return g.text()


def emblem(n):
    g = Grid(14, 14)
    if n == 0:  # crossed swords
        g.line(1, 12, 12, 1, "b")
        g.line(1, 1, 12, 12, "b")
    elif n == 1:  # shield
        g.rect(2, 1, 11, 7, "b")
        for y in range(7, 13):
            g.rect(2 + (y - 7), y, 11 - (y - 7), y, "b")
        g.line(6.5, 2, 6.5, 10, "c")
    else:  # crown
        g.rect(1, 7, 12, 11, "b")
        for x in (1, 4, 8, 12):
            g.line(x, 7, x, 3, "b")
    g.outline()
    g.put(6, 6, "d")
    return g.text()


def pet(n):
    g = Grid(12, 12)
    FAMILIES[(n * 3) % len(FAMILIES)](g, random.Random(500 + n))
    return g.text()


def cstr(text):
    return '"' + text + '"'


def main():
    out = ["// Made by art/make_adv_sheets.py; edit the script, not this file.", ""]
    def table(name, rows):
        out.append("constexpr const char* %s[%d] = {" % (name, len(rows)))
        out.extend("    " + cstr(r) + "," for r in rows)
        out.append("};")
    table("CreatureRows", [creature(18, h, i) for i, h in enumerate(CREATURE_HEIGHTS)])
    table("SpecialRows", [creature(26, h, i * 3 + 1) for i, h in enumerate(ELITE_HEIGHTS)] +
          [creature(34, h, i * 3 + 2, boss=True) for i, h in enumerate(BOSS_HEIGHTS)])
    table("SingleRows", [single(i, w, h) for i, (w, h) in enumerate(SINGLES)])
    table("SwingRows", [swing(8, 9, n) for n in range(2)])
    table("HitRows", [burst(7, 7, n, 3) for n in range(3)])
    table("CritRows", [burst(9, 9, n, 2, "c") for n in range(2)])
    table("BurstRows", [puff(9, 9, n) for n in range(4)])
    items = []
    for row, make in enumerate((sword, dagger, staff)):
        for region in range(8):
            items.append(make(WEAPON_SIZES[row][region], region))
    for kind in range(3, 9):
        for region in range(8):
            items.append(armour(kind))
    table("ItemRows", items)
    table("DesignRows", [emblem(n) for n in range(3)])
    table("PetRows", [pet(n) for n in range(12)])
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "adv_sheets.inc"), "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
