"""What the tree's checks share: the tracked files of the source folder, the lines of main/'s
production sources, and, for the checks' own tests, one run of a check over a small tree made
for it."""
import io
import os
import re
import subprocess
import sys
import tempfile

# Sources that are no production code: tests, test support and data, doubles, demos, probes.
NOT_PRODUCTION = re.compile(r"(^|/)(testdata|testsupport)/|(^|/|_)tests?(_|\.|/)|_double\b|_demo\b|_probe\b")
SOURCE = (".cpp", ".h", ".hpp", ".cc")


def tracked(source, folder):
    """The files git tracks under `folder` of the source tree, relative to the tree."""
    done = subprocess.run(["git", "-C", source, "ls-files", "-z", "--", folder], capture_output=True)
    return [f for f in done.stdout.decode().split("\0") if f]


def text_of(source, path):
    """The text of a file of the tree, undecodable bytes replaced; None when it cannot be read
    (a tracked file deleted in the work tree, say)."""
    try:
        with open(os.path.join(source, path), encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return None


def production_lines(source):
    """Each line of main/'s production sources: (path, number, line, its code before a `//`)."""
    for path in tracked(source, "main"):
        if not path.endswith(SOURCE) or NOT_PRODUCTION.search(path):
            continue
        text = text_of(source, path)
        if text is None:
            continue
        for number, line in enumerate(io.StringIO(text), 1):
            yield path, number, line, line.split("//", 1)[0]


def run_in_tree(check, files, *args):
    """Runs `check` over a new git tree holding `files` (path -> text); its exit code and output."""
    with tempfile.TemporaryDirectory() as tree:
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            with open(os.path.join(tree, name), "w", encoding="utf-8") as f:
                f.write(text)
        subprocess.run(["git", "-C", tree, "init", "-q"], check=True)
        subprocess.run(["git", "-C", tree, "add", "."], check=True)
        done = subprocess.run([sys.executable, check, tree, *args], capture_output=True, text=True)
        return done.returncode, done.stdout


def failures(check, cases):
    """Runs each case (files, wanted exit code, text the output must name) and prints the
    ones that went otherwise; their count."""
    failed = 0
    for files, rc, named in cases:
        got, out = run_in_tree(check, files)
        if got != rc or (named and named not in out):
            print(f"for {sorted(files)}: exit {got}, wanted {rc}; output:\n{out}")
            failed += 1
    return failed
