#!/usr/bin/env python3
"""The C++ lines changed since the format was last changed follow it (.clang-format at the top
of the tree): a change writes its own lines in the tree's one format, and lines nobody touched
keep their shape until a change reaches them.

Run with the source folder as the argument. The base is the last commit that changed
.clang-format; every line of a C or C++ file that differs between that commit and the work tree
is put through clang-format (`git clang-format`), and what it would change is printed. Exit 77
(a skip) where the history does not hold the base, as in a shallow clone.
"""
import os
import shutil
import subprocess
import sys

EXTENSIONS = "c,cc,cpp,h,hpp"


def git(source, *args):
    return subprocess.run(["git", "-C", source, *args], capture_output=True, text=True)


def main():
    source = sys.argv[1]
    base = git(source, "log", "-1", "--format=%H", "--", ".clang-format").stdout.strip()
    if not base:
        print("no commit of this history holds .clang-format: nothing to check against")
        return 77
    binary = shutil.which("clang-format") or shutil.which("clang-format-14")
    if not binary:
        print("clang-format is not installed (scripts/setup installs it)")
        return 1
    done = git(source, "clang-format", "--binary", binary, "--extensions", EXTENSIONS, "--diff", base)
    out = done.stdout
    if done.returncode not in (0, 1) or "Traceback" in done.stderr:
        print(f"git clang-format failed ({done.returncode}): {done.stderr.strip()}")
        return 1
    if not out.strip() or "no modified files to format" in out or "did not modify any files" in out:
        return 0
    print(out)
    files = sorted({line[len("+++ b/"):] for line in out.splitlines() if line.startswith("+++ b/")})
    print(f"{len(files)} file(s) with lines changed since {base[:12]} outside the tree's format: "
          f"{', '.join(files)}; `git clang-format {base[:12]}` writes them in it")
    return 1


if __name__ == "__main__":
    sys.exit(main())
