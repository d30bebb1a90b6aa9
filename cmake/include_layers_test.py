#!/usr/bin/env python3
"""The include check finds an include of a higher folder, of a lower library that is not linked,
of the windows' floor from below and of a header the build writes outside every library's folder,
and passes an include of a linked lower library, of the same folder and the windows' own includes
of each other, written headers counted as their folder's."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "include_layers.py")

TABLE = """# How Pylonar is built
| layer | library | folder | links (of ours) |
|---|---|---|---|
| 10 | `base` | `main/base` | platform |
| 20 | `text` | `main/text` | base |
| 20 | `words` | `main/words` | base |
| 30 | `hosts` | `main/hosts` | text |
| 80 | `ui_kit` | `main/ui/kit` | hosts |
| 81 | `ui_home` | `main/ui/home` | ui_kit |
| 90 | `app` | `main/app` | ui_home |
"""


def tree(path, include, written=False):
    """A source including a header; `written`: the build writes the header, the tree has none."""
    files = {"docs/ARCHITECTURE.md": TABLE, path: f'#include "{include}"\n'}
    return files if written else {**files, include: "#pragma once\n"}


def main():
    cases = [
        # A higher layer, and the same layer of another folder.
        (tree("main/text/a.cpp", "main/hosts/h.h"), 1, "higher folder main/hosts"),
        (tree("main/text/a.cpp", "main/words/w.h"), 1, "higher folder main/words"),
        # A lower library reached only through nothing it links.
        (tree("main/hosts/a.cpp", "main/words/w.h"), 1, "a library it does not link"),
        # The windows' floor from below, though its layer is lower than the includer's would be.
        (tree("main/hosts/a.cpp", "main/ui/kit/k.h"), 1, "windows' floor main/ui"),
        # What holds: a linked library and one reached through it, the folder itself, the
        # windows among themselves and the program over them, and tests (no production code).
        (tree("main/hosts/a.cpp", "main/text/t.h"), 0, None),
        (tree("main/hosts/a.cpp", "main/base/b.h"), 0, None),
        (tree("main/hosts/a.cpp", "main/hosts/other.h"), 0, None),
        (tree("main/ui/home/a.cpp", "main/ui/kit/k.h"), 0, None),
        (tree("main/app/a.cpp", "main/ui/home/h.h"), 0, None),
        (tree("main/text/a_test.cpp", "main/hosts/h.h"), 0, None),
        # A header the build writes: outside every library's folder, and in one, where it counts
        # as that library's; a header the tree holds outside the table stays unchecked.
        (tree("main/hosts/a.cpp", "main/assets/names.h", written=True), 1, "a header the build writes outside"),
        (tree("main/text/a.cpp", "main/hosts/names.h", written=True), 1, "higher folder main/hosts"),
        (tree("main/hosts/a.cpp", "main/words/names.h", written=True), 1, "a library it does not link"),
        (tree("main/hosts/a.cpp", "main/text/names.h", written=True), 0, None),
        (tree("main/hosts/a.cpp", "main/assets/names.h"), 0, None),
    ]
    return 1 if tree_check.failures(CHECK, cases) else 0


if __name__ == "__main__":
    sys.exit(main())
