#!/usr/bin/env python3
"""No source file of the tree is over 1000 lines: a file that grows past that holds more than one
job and is cut by what each part does.

Run with the source folder as the argument. Each tracked C or C++ source over the limit is listed.
"""
import io
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

LIMIT = 1000
SOURCE = tree_check.SOURCE + (".c",)


def main():
    source = sys.argv[1]
    found = []
    for path in tree_check.tracked(source, "."):
        if not path.endswith(SOURCE):
            continue
        text = tree_check.text_of(source, path)
        if text is None:
            continue
        lines = sum(1 for _ in io.StringIO(text))
        if lines > LIMIT:
            found.append(f"{path}: {lines} lines")
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} source files over {LIMIT} lines; cut each by what its parts do")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
