#!/usr/bin/env python3
"""The plain text helpers have one copy: platform/text.h (ASCII trimming and white space, case
mapping and comparison, hexadecimal digits of bytes).

Run with the source folder as the argument, and optionally a list of allowed places (default:
text_copies_allow.txt beside this script, lines `path: kind` with a comment above saying why).
Each production source of the tree (not a test, test support, double or demo file) is read for
the marks of a helper written again: the C library's byte-wise case mapping (tolower, toupper),
its white-space test (isspace) or one written out (a byte compared with space, tab, line feed and
carriage return in one expression), a table of hexadecimal digits ("0123456789abcdef"), and
trimming by a set of white space (find_first_not_of(" \\t\\r\\n"), or that set kept in a name
for the search). A place found and not listed fails.
"""
import io
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

HOME = "platform/text.cpp"
FOLDERS = ("main", "platform", "service", "cloud_service", "stream", "rdp", "tools")
KINDS = {
    "case": (re.compile(r"(?<![\w.>])(std::|::)?to(lower|upper)\s*\("), "Sys::AsciiLower / Sys::AsciiUpper / Sys::AsciiIEquals"),
    "space": (re.compile(r"(?<![\w.>])(std::|::)?isspace\s*\("), "Sys::IsAsciiSpace / Sys::TrimAscii"),
    "space-test": (re.compile(r"(?=.*==\s*' ')(?=.*==\s*'\\t')(?=.*==\s*'\\n')(?=.*==\s*'\\r')"),
                   "Sys::IsAsciiSpace / Sys::TrimAscii"),
    "hex": (re.compile(r'"0123456789(abcdef|ABCDEF)"'), "Sys::Hex"),
    "trim": (re.compile(r'_not_of\(\s*" \\t\\r\\n'), "Sys::TrimAscii"),
    "trim-set": (re.compile(r'=\s*"(?=[^"]* )(?=[^"]*\\t)(?=[^"]*\\n)(?: |\\[trnfv])+"\s*;'), "Sys::TrimAscii"),
}


def allowed_places(path):
    allowed = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                where, _, kind = line.partition(":")
                allowed.add((where.strip(), kind.strip()))
    return allowed


def main():
    source = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    allowed = allowed_places(sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "text_copies_allow.txt"))
    found = []
    for folder in FOLDERS:
        for path in tree_check.tracked(source, folder):
            if path == HOME or not path.endswith(tree_check.SOURCE + (".c",)) or tree_check.NOT_PRODUCTION.search(path):
                continue
            text = tree_check.text_of(source, path)
            if text is None:
                continue
            lines = io.StringIO(text).readlines()
            for number, line in enumerate(lines, 1):
                code = line.split("//", 1)[0]
                for kind, (mark, helper) in KINDS.items():
                    if mark.search(code) and (path, kind) not in allowed:
                        found.append(f"{path}:{number}: {kind}: {line.strip()}  (use {helper})")
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} local copies of a text helper; use platform/text.h, or list a place "
              "that needs its own rule in cmake/text_copies_allow.txt with its reason")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
