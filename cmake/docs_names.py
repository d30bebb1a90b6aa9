#!/usr/bin/env python3
"""Every code name the docs write in backticks is a name of the tree.

Run from anywhere with the source folder as the argument. A span in backticks is a code name
when it is an identifier, a chain of them joined by `::`, either with `()` after it. Each
identifier of the chain must be a word of a tracked file outside docs/ (a library name may
leave out its `pylonar_` prefix), and the first and the last of a chain must meet in one file
(so `Class::Member` names a member where the class is). Names from outside the tree (other
programs' settings, system calls, environment variables) are listed in docs_names_allow.txt
beside this script, one a line (or in the file given as the second argument).
"""
import os
import re
import subprocess
import sys

NAME = re.compile(r"^~?[A-Za-z_][A-Za-z0-9_]*(::~?[A-Za-z_][A-Za-z0-9_]*)*(\(\))?$")
WORD = re.compile(rb"[A-Za-z_][A-Za-z0-9_]*")
SPAN = re.compile(r"`([^`\n]+)`")


def tracked(source):
    """The tree's files: git's list, else every file outside build and package folders."""
    done = subprocess.run(["git", "-C", source, "ls-files", "-z"], capture_output=True)
    if done.returncode == 0 and done.stdout:
        return [f for f in done.stdout.decode().split("\0") if f]
    files = []
    for folder, subfolders, names in os.walk(source):
        subfolders[:] = [d for d in subfolders if not d.startswith((".", "build")) and d != "node_modules"]
        files += [os.path.relpath(os.path.join(folder, n), source) for n in names]
    return files


def main():
    source = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    allow = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "docs_names_allow.txt")
    with open(allow, encoding="utf-8") as f:
        allowed = {line.strip() for line in f if line.strip() and not line.startswith("#")}

    files = tracked(source)
    where = {}  # word -> indices of the files that hold it
    for index, path in enumerate(files):
        if path.startswith("docs/"):
            continue
        try:
            with open(os.path.join(source, path), "rb") as f:
                data = f.read()
        except OSError:
            continue
        if b"\0" in data[:4096]:
            continue
        for word in set(WORD.findall(data)):
            where.setdefault(word.decode(), set()).add(index)

    def files_of(part):
        part = part.lstrip("~")
        return where.get(part) or where.get("pylonar_" + part)

    missing = []
    for path in files:
        if not (path.startswith("docs/") and path.endswith(".md")):
            continue
        with open(os.path.join(source, path), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                for span in SPAN.findall(line):
                    if not NAME.match(span) or span in allowed:
                        continue
                    parts = span.removesuffix("()").split("::")
                    found = [files_of(p) for p in parts]
                    if all(found) and (len(parts) == 1 or found[0] & found[-1]):
                        continue
                    missing.append(f"{path}:{number}: `{span}` is not a name of the tree")
    for m in missing:
        print(m)
    if missing:
        print(f"{len(missing)} names in docs/ are not in the code; mend the doc, or list a name "
              "from outside the tree in cmake/docs_names_allow.txt")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
