#!/usr/bin/env python3
"""The service reads the database's rows by column inside its store alone: a store function
hands out records with named fields (cloud_service/store_*.h), filled beside the statement
whose columns it reads, so that a column added or moved cannot shift what a route reads.

Run with the source folder as the argument and, optionally, the allow file. Two kinds of place
are listed:
- in every production source of cloud_service/ but the store's own (cloud_service/store*), a
  row's cell read by a column number: a call of one of the row's accessors (the member
  functions of `struct Row` in cloud_service/store.h that take a column, whatever their names)
  or an index into its cells, whose column is written as a number;
- in the store's domain headers (cloud_service/store_*.h), a function that hands out rows
  (`Row`, `Rows`, or an optional or vector of rows) in place of records.
An allowed place is a function named in the allow file (`path: Class::Function`): the body of
that function's definition in a source, or its declaration in a header. An allowed function
that reads no row by column any more is listed too, so that it leaves the file.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

# The service's own sources, its store's aside.
OUTSIDE = re.compile(r"^cloud_service/(?!store(_[^/]*)?\.(cpp|h)$)[^/]*\.(cpp|h)$")
# The store's domain headers (store.h is the database layer, which runs statements into rows).
DOMAIN_HEADER = re.compile(r"^cloud_service/store_[^/]*\.h$")
ROW_HEADER = "cloud_service/store.h"
ROW = re.compile(r"\bstruct\s+Row\s*\{(.*?)\n\};", re.S)
# A member function of the row that takes a column, and the row's vector of cells.
ACCESSOR = re.compile(r"\b(\w+)\s*\(\s*(?:std::)?size_t\b")
CELLS = re.compile(r"std::vector<.*>\s+(\w+)\s*;")
# A column written as a number.
NUMBER = re.compile(r"\b\d+\b")
# A declaration that hands out rows.
HANDS_OUT_ROWS = re.compile(r"^\s*(?:static\s+|virtual\s+|const\s+)*(?:Rows|Row|std::optional\s*<\s*Row\s*>|std::vector\s*<\s*Row\s*>)"
                            r"\s*&?\s*(\w+)\s*\(")
# What opens a scope whose braces are no function's.
SCOPE = re.compile(r"\b(namespace|class|struct|union|enum)\b")
QUALIFIED = re.compile(r"\b(\w+(?:::\w+)+)\s*\(")
TYPE_NAME = re.compile(r"\b(?:class|struct)\s+(\w+)")


def row_members(text):
    """The row's accessors that take a column and the name of its cells, from store.h's text."""
    m = ROW.search(text or "")
    if not m:
        return [], []
    body = m.group(1)
    return sorted(set(ACCESSOR.findall(body))), sorted(set(CELLS.findall(body)))


def argument_at(code, start):
    """The text between the parenthesis at `start` and its match (to the line's end when it
    does not close on the line)."""
    depth = 0
    for i in range(start, len(code)):
        if code[i] == "(":
            depth += 1
        elif code[i] == ")":
            depth -= 1
            if depth == 0:
                return code[start + 1:i]
    return code[start + 1:]


def column_reads(code, accessors, cells):
    """Whether the line's code reads a row's cell by a column number."""
    for name in accessors:
        for m in re.finditer(r"(?:\.|->)\s*" + re.escape(name) + r"\s*\(", code):
            arg = argument_at(code, m.end() - 1)
            if "," not in arg and NUMBER.search(arg):
                return True
    for name in cells:
        for m in re.finditer(r"(?:\.|->)\s*" + re.escape(name) + r"\s*\[([^\]]*)", code):
            if NUMBER.search(m.group(1)):
                return True
    return False


def functions(lines):
    """For each line of a source, the qualified name of the function whose body it is in (or
    None), by the braces of the code."""
    out = []
    depth, pending, current, scopes = 0, None, None, []
    for number, code, _ in lines:
        owner = current
        for m in re.finditer(r"[{}]|\b\w+(?:::\w+)+\s*\(|\b(?:namespace|class|struct|union|enum)\b|;", code):
            token = m.group(0)
            if token == "{":
                if depth == 0 and current is None and pending not in (None, "scope"):
                    current = pending
                scopes.append(pending == "scope" and current is None)
                if not scopes[-1]:
                    depth += 1
                pending = None
            elif token == "}":
                if scopes and not scopes.pop():
                    depth -= 1
                    if depth == 0:
                        current = None
            elif token == ";":
                if depth == 0:
                    pending = None
            elif SCOPE.fullmatch(token):
                if depth == 0:
                    pending = "scope"
            elif depth == 0 and pending is None:
                # The first qualified name of a definition is the function's (a constructor's
                # initializers name others after it).
                pending = QUALIFIED.match(token).group(1)
            if current is not None:
                owner = current
        out.append((number, code, owner))
    return out


def read_allow(path):
    """(path, function) of each line of the allow file."""
    allow = []
    if not path:
        return allow
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#") and ":" in line:
                file, name = line.split(": ", 1)
                allow.append((file.strip(), name.strip()))
    return allow


def main():
    source = sys.argv[1]
    allow = read_allow(os.path.join(source, sys.argv[2]) if len(sys.argv) > 2 else "")
    accessors, cells = row_members(tree_check.text_of(source, ROW_HEADER))
    if not accessors:
        print(f"{ROW_HEADER}: no struct Row with accessors that take a column; the check has nothing to look for")
        return 1
    found, used = [], set()
    for path in tree_check.tracked(source, "cloud_service"):
        if tree_check.NOT_PRODUCTION.search(path):
            continue
        outside, header = OUTSIDE.match(path), DOMAIN_HEADER.match(path)
        if not outside and not header:
            continue
        text = tree_check.text_of(source, path)
        if text is None:
            continue
        lines = list(tree_check.code_lines(text))
        if outside:
            for number, code, owner in functions(lines):
                if not column_reads(code, accessors, cells):
                    continue
                if (path, owner) in allow:
                    used.add((path, owner))
                    continue
                found.append(f"{path}:{number}: a row read by column number")
        if header:
            kind = None
            for number, code, _ in lines:
                if (t := TYPE_NAME.search(code)) and "{" in code:
                    kind = t.group(1)
                m = HANDS_OUT_ROWS.match(code)
                if not m:
                    continue
                name = f"{kind}::{m.group(1)}" if kind else m.group(1)
                if (path, name) in allow:
                    used.add((path, name))
                    continue
                found.append(f"{path}:{number}: {name} hands out rows")
    for entry in allow:
        if entry not in used:
            found.append(f"{entry[0]}: {entry[1]} is allowed but reads no row by column any more; take it out of the allow file")
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} places read the database's rows by column outside the store; have the store function hand out a record "
              "with named fields, filled in the store file from the row (cloud_service/store_*.h)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
