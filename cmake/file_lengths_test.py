#!/usr/bin/env python3
"""The length check finds a source file one line over the limit, in any folder, and passes one
at the limit and files that are not sources."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "file_lengths.py")


def main():
    over = "x\n" * 1001
    at = "x\n" * 1000
    cases = [
        ({"main/a/x.cpp": over}, 1, "main/a/x.cpp: 1001"),
        ({"stream/y_test.cpp": over}, 1, "stream/y_test.cpp"),
        ({"platform/z.h": over}, 1, "platform/z.h"),
        ({"main/a/x.cpp": at, "docs/long.md": over, "main/a/data.json": over}, 0, None),
    ]
    return 1 if tree_check.failures(CHECK, cases) else 0


if __name__ == "__main__":
    sys.exit(main())
