#!/usr/bin/env python3
"""What a class uses of the program comes in through its constructor or with each call, never
through process-wide state (docs/ARCHITECTURE.md, "Conventions").

Run with the source folder as the argument (and, optionally, the file of allowed places). A
production source of main/ (not a test, test support, test data, double or demo file) is listed
where it keeps a function in static storage (a process-wide function slot: `inline static
std::function`, a static `std::function` variable, or one made with `new` behind an accessor),
keeps a neighbours record in static storage, or declares a static setter of neighbours,
services, a catalogue or an account; in the composition root's folder (main/app/program), a
source is listed where it makes an object once behind an accessor (a static pointer made with
`new`). A function type is `std::function<...>` or a name the
sources give to one (`using Hook = std::function<...>`, a typedef). A constant made from a
lambda is no slot. An allowed place is a line `path: text` of the allow file; the text
must be part of the line found.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

FUNCTION = r"std::function\s*<"
# A name given to a function type (`using Hook = std::function<...>`, or a typedef of one).
ALIAS = [re.compile(r"\busing\s+(\w+)\s*=\s*(const\s+)?" + FUNCTION),
         re.compile(r"\btypedef\s+(const\s+)?" + FUNCTION + r".*>\s*(\w+)\s*;")]


def rules(aliases):
    """The rules, with the function types `aliases` names: (bare names, qualified names)."""
    bare, qualified = aliases
    names = [re.escape(n) for n in sorted(bare)] + [r"(?:[\w:]*::)?" + re.escape(q) for q in sorted(qualified)]
    named = r"(?:(?:[\w:]*::)?\b(?:" + "|".join(names) + r"))\b" if names else r"(?!)"
    # A function type: std::function<...>, or a name given to one.
    kind = r"(?:" + FUNCTION + r"[^;]*?>|" + named + r")"
    return [
        ("a process-wide function slot",
         re.compile(r"\b(inline\s+static|static\s+inline)\s+(const\s+)?(" + FUNCTION + r"|" + named + r"\s*\w+\s*(;|=|\{))")),
        ("a process-wide function slot",
         re.compile(r"\bstatic\s+(const\s+)?" + kind + r"\s*\w+\s*(;|=|\{)")),
        ("a process-wide function slot",
         re.compile(r"\bstatic\s+(const\s+)?(auto|" + kind + r")\s*\*\s*\w+\s*=\s*new\s+" + kind)),
        ("static neighbours",
         re.compile(r"\b(inline\s+static|static\s+inline|static)\s+(const\s+)?([\w:]*::)?\w*Neighbours\w*\s*(<[^>]*>)?\s*\*?\s*\w+\s*(;|=|\{)")),
        ("static neighbours",
         re.compile(r"\bstatic\s+(const\s+)?auto\s*\*\s*\w+\s*=\s*new\s+([\w:]*::)?\w*Neighbours\w*\s*[({;]")),
        ("a static setter",
         re.compile(r"\bstatic\s+void\s+Set\w*(Neighbours|Services|Catalogue|Account)\s*\(")),
    ]


# The composition root's own folder: an object it makes once behind an accessor (a static
# pointer made with `new`, on the line or the next) is process-wide state the root should hold.
ROOT = "main/app/program/"
HELD = ("a process-wide object behind an accessor",
        re.compile(r"\bstatic\s+(const\s+)?[\w:<>, ]*?\s*\*\s*(const\s+)?\w+\s*=\s*(new\b|$)"))

# A class or struct opened on the line, and a type of its own by a name.
OPENS = re.compile(r"\b(?:class|struct)\s+(\w+)\b[^;{]*\{")
TYPE = re.compile(r"\b(?:class|struct|union|enum(?:\s+class)?)\s+(\w+)\b(?!\s*;)")
# A constant made from a lambda: a fixed function, no slot anything fills.
FIXED = re.compile(r"\bstatic\s+(inline\s+)?const\b[^;=]*=\s*\[")


def aliases(lines):
    """The names the production sources give to function types: the bare names (given outside
    a class, and no class, struct or enum of their own anywhere, as what a use means is not
    known by the name alone) and the names given inside a class, as `Class::Name`."""
    bare, qualified, types = set(), set(), set()
    stack, depth, file = [], 0, None
    for path, _, _, code in lines:
        if path != file:
            stack, depth, file = [], 0, path
        for rule in ALIAS:
            m = rule.search(code)
            if m:
                name = m.group(1) if rule is ALIAS[0] else m.group(m.lastindex)
                if stack:
                    qualified.add(stack[-1][0] + "::" + name)
                bare.add(name)
        types.update(TYPE.findall(code))
        opened = OPENS.search(code)
        for at, ch in enumerate(code):
            if ch == "{":
                depth += 1
                if opened and at == opened.end() - 1:
                    stack.append((opened.group(1), depth))
            elif ch == "}":
                depth -= 1
                while stack and stack[-1][1] > depth:
                    stack.pop()
    return bare - types, qualified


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
    lines = list(tree_check.production_lines(source))
    checks = rules(aliases(lines))
    for path, number, line, code in lines:
        for what, rule in checks + ([HELD] if path.startswith(ROOT) else []):
            if not rule.search(code) or FIXED.search(code):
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
