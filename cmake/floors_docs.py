#!/usr/bin/env python3
"""The rooms of docs/ARCHITECTURE.md's floor table are the ones the layer table puts there.

Run as floors_docs.py <layer_table.md> <ARCHITECTURE.md> [--write]. Each row of the floor table
(between its markers) begins with a span of layers and the floor's name ("30-49 keeping"); its
second column, the rooms, is made here from the configuration's layer table: every folder with a
library whose layer lies in the span. A folder all of whose sub-folders lie on the floor is
written `folder/*`; a folder whose libraries lie on several floors names the library. The spans
must hold every layer of the table, each on one floor. Without --write the check fails when the
doc's rooms differ; with it the doc's rooms are written.
"""
import re
import sys

BEGIN = "<!-- floor table: rooms generated from the layer table, see cmake/floors_docs.py -->"
END = "<!-- end of the floor table -->"
LAYER_ROW = re.compile(r"^\| (\d+) \| `([^`]+)`(?: \(interface\))? \| `([^`]+)` \|")
SPAN = re.compile(r"^(\d+)(?:-(\d+))?\b")


def read_layers(table):
    """(layer, library, folder) of each row of the layer table."""
    rows = []
    for line in table.splitlines():
        m = LAYER_ROW.match(line)
        if m:
            rows.append((int(m.group(1)), m.group(2), m.group(3)))
    return rows


def floor_of(layer, spans):
    return [i for i, (low, high) in enumerate(spans) if low <= layer <= high]


def rooms(index, spans, rows):
    """The rooms column of floor `index`: its folders in alphabetical order."""
    floors = {}  # folder -> the floors its libraries lie on
    for layer, _, folder in rows:
        floors.setdefault(folder, set()).update(floor_of(layer, spans))
    here = [f for f in floors if index in floors[f]]

    def below(top):
        return [f for f in floors if f.startswith(top + "/")]

    # A folder's sub-folders are written as one `folder/*` when there are two or more, all on this
    # floor alone; the highest such folder is taken.
    cover = {}
    for folder in here:
        parts = folder.split("/")
        for depth in range(2, len(parts)):
            top = "/".join(parts[:depth])
            under = below(top)
            if len(under) >= 2 and all(floors[f] == {index} for f in under):
                cover[folder] = top + "/*"
                break
    names = []
    for layer, library, folder in rows:
        if index not in floor_of(layer, spans):
            continue
        if folder in cover:
            name = f"`{cover[folder]}`"
        elif len(floors[folder]) > 1:
            name = f"`{folder}` (`{library}`)"
        else:
            name = f"`{folder}`"
        if name not in names:
            names.append(name)
    return ", ".join(sorted(names, key=lambda n: n.replace("`", "")))


def floor_rows(doc):
    """The floor table's lines and where they stand in the doc: (start, end) line indices."""
    lines = doc.split("\n")
    try:
        start = lines.index(BEGIN) + 1
        end = lines.index(END, start)
    except ValueError:
        return None, lines
    return (start, end), lines


def problems_and_text(table, doc):
    rows = read_layers(table)
    where, lines = floor_rows(doc)
    if where is None:
        return ["the doc has no floor-table markers"], doc
    start, end = where
    body = [i for i in range(start, end) if lines[i].startswith("| ") and not lines[i].startswith("| floor")]
    spans = []
    cells = {}
    problems = []
    for i in body:
        cols = lines[i].split(" | ")
        m = SPAN.match(cols[0][2:])
        if not m or len(cols) < 3:
            problems.append(f"floor row without a span of layers: {lines[i]}")
            continue
        low = int(m.group(1))
        spans.append((low, int(m.group(2) or low)))
        cells[i] = cols
    for layer, library, folder in rows:
        on = floor_of(layer, spans)
        if len(on) != 1:
            problems.append(f"{library} ({folder}, layer {layer}) lies on {len(on)} floors")
    for n, i in enumerate(cells):
        cols = cells[i]
        want = rooms(n, spans, rows)
        if cols[1] != want:
            problems.append(f"floor {cols[0][2:]}: the rooms are {want}; the doc says {cols[1]}")
            cols[1] = want
            lines[i] = " | ".join(cols)
    return problems, "\n".join(lines)


def main():
    table_path, doc_path = sys.argv[1], sys.argv[2]
    write = "--write" in sys.argv[3:]
    with open(table_path, encoding="utf-8") as f:
        table = f.read()
    with open(doc_path, encoding="utf-8") as f:
        doc = f.read()
    problems, text = problems_and_text(table, doc)
    if write and text != doc:
        with open(doc_path, "w", encoding="utf-8") as f:
            f.write(text)
        print(f"{doc_path}: the floor table's rooms written")
        problems = problems_and_text(table, text)[0]
    for p in problems:
        print(p)
    if problems:
        if not write:
            print("build the layer_table_doc target to write the rooms; a layer on no floor or on two "
                  "wants the floors' spans mended by hand")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
