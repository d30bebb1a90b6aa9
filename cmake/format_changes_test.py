#!/usr/bin/env python3
"""The format check fails on a line a change writes outside the format, in a file the base had
and in a new one, and passes a change written in the format, an old line outside it that no
change touched, files that are not C++, and a history without the format (a skip)."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "format_changes.py")
FORMAT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), ".clang-format")

OLD = "int  old_line_outside ( ) { return 1; }\n"
GOOD = "int Added() { return 2; }\n"
BAD = "int   Added ( )   { return 2; }\n"


def run(before, after, with_format=True):
    """Commits `before` (with the tree's .clang-format), writes `after` over it in the work tree
    and runs the check; its exit code and output."""
    with tempfile.TemporaryDirectory() as tree:
        def write(files):
            for name, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(tree, name)) or tree, exist_ok=True)
                with open(os.path.join(tree, name), "w", encoding="utf-8") as f:
                    f.write(text)
        git = lambda *a: subprocess.run(["git", "-C", tree, *a], check=True, capture_output=True)
        git("init", "-q")
        git("config", "user.email", "check@localhost")
        git("config", "user.name", "check")
        files = dict(before)
        if with_format:
            with open(FORMAT, encoding="utf-8") as f:
                files[".clang-format"] = f.read()
        write(files)
        git("add", ".")
        git("commit", "-q", "-m", "base")
        write(after)
        git("add", ".")
        done = subprocess.run([sys.executable, CHECK, tree], capture_output=True, text=True)
        return done.returncode, done.stdout


def main():
    cases = [
        # A changed line outside the format, in an old file and in a new one.
        ({"a/x.cpp": OLD}, {"a/x.cpp": OLD + BAD}, 1, "a/x.cpp"),
        ({"a/x.cpp": OLD}, {"b/y.h": BAD}, 1, "b/y.h"),
        # The near misses: the same change in the format; an old line outside it left alone; a
        # file that is not C++; no format in the history at all.
        ({"a/x.cpp": OLD}, {"a/x.cpp": OLD + "\n" + GOOD}, 0, None),
        ({"a/x.cpp": OLD}, {"a/z.py": "x  =  1\n"}, 0, None),
        ({"a/x.cpp": OLD}, {"a/x.cpp": OLD + BAD}, 77, "nothing to check", False),
    ]
    failed = 0
    for before, after, rc, named, *fmt in cases:
        got, out = run(before, after, *fmt)
        if got != rc or (named and named not in out):
            print(f"{sorted(after)}: exit {got}, wanted {rc}; output:\n{out}")
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
