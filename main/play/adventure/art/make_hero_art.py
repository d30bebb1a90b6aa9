#!/usr/bin/env python3
"""Draws the adventure's three heroes as key grids: for each class the eight poses of the body
(standing, four walking steps, two strikes, resting), the gear overlays of the five slots for
the eight regions, the slot keys and the shaded palettes. Standard library only; run it from
anywhere, it writes adv_hero_art.inc beside itself."""
import colorsys
import os

# Grid width, height and body width of classes 0 (knight), 1 (archer), 2 (mage).
SIZES = [(24, 16, 18), (24, 15, 19), (22, 15, 17)]
DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"
SLOT_KEYS = "WBHGF"   # weapon, body, head, hands, feet
NO_SHADE = "ejy"      # eyes and the highlight marks stay flat
WEAPON_FRAME = [0, 0, 0, 0, 0, 1, 2, 0]


def blank(w, h):
    return [["."] * w for _ in range(h)]


def put(g, x, y, k):
    if 0 <= y < len(g) and 0 <= x < len(g[0]):
        g[y][x] = k


def rect(g, x0, y0, x1, y1, k):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            put(g, x, y, k)


def body(c, pose):
    w, h, bw = SIZES[c]
    g = blank(w, h)
    cx = bw // 2 - 3              # the body's centre column: the cape hangs behind its back
    sit = pose == 7
    head_top = 1 + (1 if sit else 0)
    # Head: hair on top, face with one eye looking right.
    rect(g, cx - 2, head_top, cx + 2, head_top + 3, "k")
    rect(g, cx - 2, head_top, cx + 2, head_top, "h")
    put(g, cx - 2, head_top + 1, "h")
    put(g, cx + 1, head_top + 1, "e")
    if c == 2:  # the mage's long hair
        put(g, cx - 3, head_top + 1, "h")
        put(g, cx - 3, head_top + 2, "h")
    torso_top = head_top + 4
    torso_bottom = h - 5 if not sit else h - 4
    half = 3 if c == 0 else 2
    rect(g, cx - half, torso_top, cx + half, torso_bottom, "B")
    if c == 2:  # a robe flares to the hem
        rect(g, cx - half - 1, torso_bottom - 1, cx + half + 1, torso_bottom + 1, "B")
    # Arms: the front hand forward on the strikes.
    reach = {5: 3, 6: 5}.get(pose, 1)
    rect(g, cx + half + 1, torso_top + 1, cx + half + reach, torso_top + 1, "k")
    put(g, cx + half + reach, torso_top + 2, "G")
    put(g, cx - half - 1, torso_top + 1, "k")
    put(g, cx - half - 1, torso_top + 2, "G")
    # Legs and feet by pose.
    leg_top = torso_bottom + 1
    if sit:
        rect(g, cx - 1, leg_top, cx + 4, leg_top, "p")
        rect(g, cx + 5, leg_top, cx + 6, leg_top, "F")
        return g
    spread = {1: (-2, 2), 2: (-1, 1), 3: (2, -2), 4: (1, -1), 5: (-2, 2), 6: (-3, 3)}.get(pose, (-1, 1))
    for i, dx in enumerate(spread):
        x = cx + dx
        rect(g, x, leg_top, x, h - 2, "p")
        rect(g, x, h - 1, x + 1, h - 1, "F")
    return g


def weapon(c, region, frame):
    """The weapon's cells, held in the front hand."""
    w, h, bw = SIZES[c]
    cx = bw // 2 - 3
    half = 3 if c == 0 else 2
    reach = [1, 3, 5][frame]
    hx, hy = cx + half + reach, 5 + 2
    cells = []
    if frame == 0:
        # Held forward and up, its tip near the grid's right edge two rows from the top.
        length = w - 2 - hx - (3 - region % 4)
        for i in range(1, length + 1):
            cells.append((hx + i, hy - (i * 5) // length, "W"))
    else:  # swung level (frame 1 a little higher)
        length = min(w - 1 - hx, 6 + region % 4)
        for i in range(1, length + 1):
            cells.append((hx + i, hy - (1 if frame == 1 else 0), "W"))
    if c == 1:  # the archer's bow: an upright arc before the hand with its string
        top = hy - 4 - (1 if frame == 1 else 0)
        arc = [(1, 0), (2, 1), (3, 2), (3, 3), (3, 4), (3, 5), (2, 6), (1, 7)]
        cells = [(hx + reach // 2 + dx, top + dy, "W") for dx, dy in arc]
        cells += [(hx + reach // 2 + 1, top + dy, "W") for dy in range(1, 7)]
    if c == 2:  # the mage's staff ends in a gem
        x, y, _ = cells[-1]
        cells[-1] = (x, y, "y")
    cells.append((hx, hy + 1, "W"))
    return cells


def helm(c, region, pose):
    w, h, bw = SIZES[c]
    cx = bw // 2 - 3
    top = 1 + (1 if pose == 7 else 0)
    cells = [(x, top, "H") for x in range(cx - 2, cx + 3)]
    cells += [(cx - 2, top + 1, "H"), (cx + 2, top + 1, "H")]
    if region % 2:
        cells.append((cx, top - 1, "H"))
    if region >= 4:
        cells += [(cx - 1, top - 1, "H"), (cx + 1, top - 1, "H")]
    return cells


def boots(c, region, pose):
    g = body(c, pose)
    cells = [(x, y, "F") for y, row in enumerate(g) for x, k in enumerate(row) if k == "F"]
    if region >= 2:
        cells += [(x, y - 1, "F") for (x, y, _) in cells if pose != 7]
    return cells


def gloves(c, region, pose):
    g = body(c, pose)
    cells = [(x, y, "G") for y, row in enumerate(g) for x, k in enumerate(row) if k == "G"]
    if region >= 3:
        cells += [(x, y - 1, "G") for (x, y, _) in cells]
    return cells


def armour(c, region):
    """A full grid of the body piece for the standing pose: a collar and a belt."""
    w, h, bw = SIZES[c]
    g = blank(w, h)
    cx = bw // 2 - 3
    half = 3 if c == 0 else 2
    torso_top, torso_bottom = 5, h - 5
    for x in range(cx - half, cx + half + 1):
        put(g, x, torso_top, "B")
        if region >= 1:
            put(g, x, torso_bottom - 1, "j" if region >= 5 else "B")
    if region >= 3:
        put(g, cx - half - 1, torso_top, "B")
        put(g, cx + half + 1, torso_top, "B")
    return "".join("".join(r) for r in g)


def triples(cells):
    return "".join(DIGITS[x] + DIGITS[y] + k for x, y, k in cells if 0 <= x < 36 and 0 <= y < 36)


def hexrgb(r, g, b):
    return "%02X%02X%02X" % (max(0, min(255, int(r))), max(0, min(255, int(g))), max(0, min(255, int(b))))


def shades(rgb):
    """Plain, light, dark, (unused), and the two outline shades of one colour."""
    r, g, b = rgb
    light = (r + (255 - r) * 0.3, g + (255 - g) * 0.3, b + (255 - b) * 0.3)
    dark = (r * 0.72, g * 0.72, b * 0.72)
    line = (r * 0.3 + 10, g * 0.3 + 8, b * 0.3 + 14)
    return [hexrgb(*rgb), hexrgb(*light), hexrgb(*dark), hexrgb(*dark), hexrgb(*line), hexrgb(*line)]


ZONE_HUES = [0.30, 0.40, 0.09, 0.13, 0.57, 0.02, 0.62, 0.76]
# Each class's own clothes where a slot holds nothing, so the three heroes tell apart before
# any gear: the knight in steel mail, the archer in dark green leather, the mage in a violet robe.
BARE = [
    {"W": (170, 172, 184), "B": (132, 138, 152), "H": (110, 80, 60), "G": (150, 152, 164), "F": (78, 80, 92)},
    {"W": (150, 150, 160), "B": (58, 92, 62), "H": (110, 80, 60), "G": (96, 70, 48), "F": (62, 48, 36)},
    {"W": (128, 92, 56), "B": (104, 66, 156), "H": (110, 80, 60), "G": (222, 178, 140), "F": (74, 52, 96)},
]


def gear_colour(key, code, c):
    if code == 40:
        return BARE[c][key]
    region, rarity = divmod(code, 5)
    sat = 0.25 + rarity * 0.15
    val = 0.55 + rarity * 0.09
    if key == "W":
        sat *= 0.5
        val += 0.1
    r, g, b = colorsys.hsv_to_rgb(ZONE_HUES[region], min(1, sat), min(1, val))
    return (r * 255, g * 255, b * 255)


def palette(c):
    fixed = {"k": (240, 196, 160), "e": (30, 30, 42), "h": [(92, 58, 34), (40, 36, 48), (200, 200, 214)][c],
             "p": [(70, 70, 90), (60, 52, 44), (90, 60, 120)][c], "j": (255, 226, 120), "y": (255, 246, 200),
             "J": (255, 216, 107), "Y": (255, 240, 170)}
    entries = []
    for key, rgb in fixed.items():
        entries.append(key + ":" + ";".join(shades(rgb)))
    for key in SLOT_KEYS:
        per_code = [shades(gear_colour(key, code, c)) for code in range(41)]
        entries.append(key + ":" + ";".join(",".join(per_code[code][s] for code in range(41)) for s in range(6)))
    return "|".join(entries)


def cstr(text):
    return '"' + text + '"'


def main():
    out = ["// Made by make_hero_art.py; edit the script, not this file.", ""]
    out.append("constexpr const char* DigitAlphabet = %s;" % cstr(DIGITS))
    out.append("constexpr const char* SlotKeyTexts[3] = {%s};" % ", ".join(cstr(SLOT_KEYS) for _ in range(3)))
    out.append("constexpr const char* NoShadeKeys = %s;" % cstr(NO_SHADE))
    out.append("constexpr const char* Templates[3][8] = {")
    for c in range(3):
        out.append("  {" + ",\n   ".join(cstr("".join("".join(r) for r in body(c, f))) for f in range(8)) + "},")
    out.append("};")
    for name, fn in (("OverlayA", helm), ("OverlayB", boots), ("OverlayE", gloves)):
        out.append("constexpr const char* %s[3][8][8] = {" % name)
        for c in range(3):
            out.append("  {")
            for region in range(8):
                out.append("    {" + ", ".join(cstr(triples(fn(c, region, f))) for f in range(8)) + "},")
            out.append("  },")
        out.append("};")
    out.append("constexpr const char* OverlayC[3][8][3] = {")
    for c in range(3):
        out.append("  {" + ",\n   ".join("{" + ", ".join(cstr(triples(weapon(c, r, f))) for f in range(3)) + "}"
                                         for r in range(8)) + "},")
    out.append("};")
    out.append("constexpr const char* OverlayD[3][8] = {")
    for c in range(3):
        out.append("  {" + ",\n   ".join(cstr(armour(c, r)) for r in range(8)) + "},")
    out.append("};")
    out.append("constexpr const char* Palettes[3] = {")
    for c in range(3):
        out.append("  " + cstr(palette(c)) + ",")
    out.append("};")
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "adv_hero_art.inc"), "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
