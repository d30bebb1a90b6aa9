#!/usr/bin/env python3
"""The docs-names check finds what it is for: a name of no file, a member under the wrong
class, and it passes the names that are there (a library without its prefix, an allowed
outside name, paths and settings that are no code names)."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "docs_names.py")


def run(doc):
    with tempfile.TemporaryDirectory() as tree:
        os.makedirs(os.path.join(tree, "docs"))
        files = {
            "a.h": "class Alpha { void Beta(); };\n",
            "g.h": "class Gamma {};\n",
            "CMakeLists.txt": "add_library(pylonar_ui_kit)\n",
            "docs/x.md": doc,
            "allow.txt": "# outside names\nSO_REUSEPORT\n",
        }
        for name, text in files.items():
            with open(os.path.join(tree, name), "w", encoding="utf-8") as f:
                f.write(text)
        subprocess.run(["git", "-C", tree, "init", "-q"], check=True)
        subprocess.run(["git", "-C", tree, "add", "."], check=True)
        done = subprocess.run([sys.executable, CHECK, tree, os.path.join(tree, "allow.txt")],
                              capture_output=True, text=True)
        return done.returncode, done.stdout


def main():
    good = "`Alpha::Beta()`, `Gamma`, `ui_kit`, `SO_REUSEPORT`, `main/a.h`, `--flag`, `x = 1`\n"
    cases = [
        (good, 0, None),
        ("`Alpha::Betas`\n", 1, "`Alpha::Betas`"),   # one letter off
        ("`Gamma::Beta`\n", 1, "`Gamma::Beta`"),     # a member of another class
        ("`ui_kits`\n", 1, "`ui_kits`"),
    ]
    failed = 0
    for doc, rc, named in cases:
        got, out = run(doc)
        if got != rc or (named and named not in out):
            print(f"for {doc!r}: exit {got}, wanted {rc}; output:\n{out}")
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
