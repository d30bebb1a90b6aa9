#!/usr/bin/env python3
"""The namespace check finds what it is for: a file in a namespace its folder's row does not
give (also where a more specific row names its sub-folder), and a stale row; it passes a
sub-folder of a named folder, forward declarations before a file's own block, and test helpers."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "namespaces_docs.py")
DOC = """<!-- namespaces: checked by cmake/namespaces_docs.py -->
| namespace | folders |
|---|---|
| `Pylonar::Alpha` | `main/a` |
| `Pylonar::Beta` | `main/a/ui`, `main/b` |
<!-- end of the namespaces -->
"""
GOOD = {
    "main/a/x.cpp": "namespace Pylonar::Alpha {\n}\n",
    "main/a/deep/y.h": "namespace Pylonar::Beta { class W; }\nnamespace Pylonar::Alpha {\n}\n",
    "main/a/ui/z.h": "namespace Pylonar::Beta::Inner {\n}\n",
    "main/b/w.h": "namespace PylonarLink {}\nnamespace Pylonar::Beta {\n}\n",
    "main/a/helper.h": "namespace Pylonar::Tests {\n}\n",
    "docs/ARCHITECTURE.md": DOC,
}


def main():
    cases = [
        (GOOD, 0, None),
        ({**GOOD, "main/a/v.cpp": "namespace Pylonar::Beta {\n}\n"}, 1, "main/a/v.cpp"),
        ({**GOOD, "main/a/ui/v.cpp": "namespace Pylonar::Alpha {\n}\n"}, 1, "main/a/ui/v.cpp"),
        ({**GOOD, "main/c/v.cpp": "namespace Pylonar::Alpha {\n}\n"}, 1, "main/c/v.cpp"),
        ({k: v for k, v in GOOD.items() if k != "main/b/w.h"}, 1, "`main/b`"),
    ]
    return 1 if tree_check.failures(CHECK, cases) else 0


if __name__ == "__main__":
    sys.exit(main())
