#!/usr/bin/env python3
"""No code changes the process's umask: the mask is the whole process's, so setting it, even
for a moment and even only to read it, gives that mask to every file any other thread makes
meanwhile (a settings file saved with mode 0000, a download open to every user). A mode a file
or socket must have is given to it itself (the mode of its open, fchmod, a socket's fchmod
before its bind); the mask is read with Sys::ProcessUmask (platform/files.h).

Run with the source folder as the argument. A production source of the tree (not a test, test
support, test data, double or demo file) that calls umask(), or names the system call, is
listed, but in the one place allowed below.
"""
import io
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

# A call of umask() (also through `::`), or the system call named; not a member of that name,
# nor a longer name that ends in it.
CALL = re.compile(r"(?<![\w.>])umask\s*\(|\bSYS_umask\b|\b__NR_umask\b")
# The one place a process may set its mask: a child between fork() and exec(), which runs one
# thread. There is none today; a line here is `path` of such a file.
ALLOWED = set()


def main():
    source = sys.argv[1]
    found = []
    for path in tree_check.tracked(source, "."):
        if not path.endswith(tree_check.SOURCE + (".c",)) or tree_check.NOT_PRODUCTION.search(path) or path in ALLOWED:
            continue
        text = tree_check.text_of(source, path)
        if text is None:
            continue
        for number, code, _ in tree_check.code_lines(text):
            if CALL.search(code):
                line = io.StringIO(text).readlines()[number - 1]
                found.append(f"{path}:{number}: {line.strip()}")
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} changes of the process's umask; give the file or socket its mode itself "
              "(open's mode, fchmod) and read the mask with Sys::ProcessUmask (platform/files.h)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
