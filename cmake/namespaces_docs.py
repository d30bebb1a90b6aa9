#!/usr/bin/env python3
"""The namespace table of docs/ARCHITECTURE.md says where each folder's code lives.

Run with the source folder as the argument. Each row of the table between its markers names a
namespace and the folders of main/ whose code is in it; a folder's sub-folders share its
namespace unless a row names them. A production file of main/ is in the namespace of the last
top-level `namespace Pylonar...` block it opens (forward declarations of other namespaces
come first), and that namespace must be one the nearest named folder lists. Test helpers may
be in Pylonar::Tests wherever they are. A row that names a folder with no file in its
namespace is stale and fails too.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

BEGIN = "<!-- namespaces: checked by cmake/namespaces_docs.py -->"
END = "<!-- end of the namespaces -->"
ROW = re.compile(r"^\|\s*`(Pylonar(?:::\w+)?)`\s*\|(.*)\|")
FOLDER = re.compile(r"`(main(?:/[\w]+)*)`")
OPEN = re.compile(r"^namespace (Pylonar(?:::\w+)?)(?!\w)")
NOT_PRODUCTION = re.compile(r"(^|/)testdata/|(^|/|_)tests?(_|\.|/)|_double\b|_demo\b|_probe\b")
TESTS = "Pylonar::Tests"


def table(doc):
    rows, inside = {}, False
    with open(doc, encoding="utf-8") as f:
        for line in f:
            if line.startswith(BEGIN):
                inside = True
            elif line.startswith(END):
                inside = False
            elif inside and (m := ROW.match(line)):
                for folder in FOLDER.findall(m.group(2)):
                    rows.setdefault(folder, set()).add(m.group(1))
    return rows


def namespace_of(path):
    last = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if m := OPEN.match(line):
                last = m.group(1)
    return last


def main():
    source = sys.argv[1]
    doc = sys.argv[2] if len(sys.argv) > 2 else os.path.join(source, "docs", "ARCHITECTURE.md")
    rows = table(doc)
    if not rows:
        print(f"{doc}: no namespace table between {BEGIN!r} and {END!r}")
        return 1
    wrong, used = [], set()
    for path in tree_check.tracked(source, "main"):
        if not path.endswith((".h", ".cpp")):
            continue
        ns = namespace_of(os.path.join(source, path))
        if ns is None:
            continue
        folder = os.path.dirname(path)
        named = folder
        while named and named not in rows:
            named = os.path.dirname(named)
        if ns == TESTS:
            continue
        if named and ns in rows[named]:
            used.add((named, ns))
        elif not NOT_PRODUCTION.search(path):
            wanted = " or ".join(sorted(rows[named])) if named else "no namespace (the table names no folder above it)"
            wrong.append(f"{path}: in {ns}, but the table gives {folder} {wanted}")
    stale = [f"{doc}: `{ns}` names `{folder}`, which has no file in it"
             for folder, names in sorted(rows.items()) for ns in sorted(names) if (folder, ns) not in used]
    for line in wrong + stale:
        print(line)
    if wrong or stale:
        print("mend the namespace or the table in docs/ARCHITECTURE.md")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
