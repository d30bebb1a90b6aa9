#!/usr/bin/env python3
"""What a class uses of the program comes in through its constructor or with each call, never
through process-wide state (docs/ARCHITECTURE.md, "Conventions").

Run with the source folder as the argument (and, optionally, the file of allowed places). A
production source of main/ (not a test, test support, test data, double or demo file) is listed
where it keeps a function in static storage (a process-wide function slot: `inline static
std::function`, a static `std::function` variable, or one made with `new` behind an accessor),
keeps a neighbours record in static storage, or declares a static setter of neighbours,
services or a catalogue. An allowed place is a line `path: text` of the allow file; the text
must be part of the line found.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

FUNCTION = r"std::function\s*<"
RULES = [
    ("a process-wide function slot",
     re.compile(r"\b(inline\s+static|static\s+inline)\s+(const\s+)?" + FUNCTION)),
    ("a process-wide function slot",
     re.compile(r"\bstatic\s+(const\s+)?" + FUNCTION + r"[^;]*?>\s*\w+\s*(;|=|\{)")),
    ("a process-wide function slot",
     re.compile(r"\bstatic\s+(const\s+)?(auto|" + FUNCTION + r"[^;]*?>)\s*\*\s*\w+\s*=\s*new\s+" + FUNCTION)),
    ("static neighbours",
     re.compile(r"\b(inline\s+static|static\s+inline|static)\s+(const\s+)?([\w:]*::)?\w*Neighbours\w*\s*(<[^>]*>)?\s*\*?\s*\w+\s*(;|=|\{)")),
    ("static neighbours",
     re.compile(r"\bstatic\s+(const\s+)?auto\s*\*\s*\w+\s*=\s*new\s+([\w:]*::)?\w*Neighbours\w*\s*[({;]")),
    ("a static setter",
     re.compile(r"\bstatic\s+void\s+Set\w*(Neighbours|Services|Catalogue)\s*\(")),
]


def allowed(path):
    out = []
    if not path or not os.path.exists(path):
        return out
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#") or ": " not in line:
                continue
            file, text = line.split(": ", 1)
            out.append((file.strip(), text.strip()))
    return out


def main():
    source = sys.argv[1]
    # The allow file, by its path or relative to the source folder.
    allow = allowed(os.path.join(source, sys.argv[2]) if len(sys.argv) > 2 else "")
    found = []
    for path, number, line, code in tree_check.production_lines(source):
        for what, rule in RULES:
            if not rule.search(code):
                continue
            if not any(file == path and text in code for file, text in allow):
                found.append(f"{path}:{number}: {what}: {line.strip()}")
            break
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} places keep what a class uses of the program in process-wide state; hand it "
              "through the constructor (a Neighbours record made by main/app/program) or with each call")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
