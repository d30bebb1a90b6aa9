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


# A C++ string literal, a raw one first.
LITERAL = re.compile(r'R"([^(\s]*)\((.*?)\)\1"|"((?:[^"\\\n]|\\.)*)"')


def code_lines(text):
    """Each line of a C++ text: (line number, its code with each string literal made `""` and
    its comments dropped, the texts of its literals)."""
    block = False
    for number, line in enumerate(text.splitlines(), 1):
        code, literals, at = [], [], 0
        while at < len(line):
            if block:
                end = line.find("*/", at)
                if end < 0:
                    at = len(line)
                    break
                block, at = False, end + 2
                continue
            m = LITERAL.search(line, at)
            start = m.start() if m else len(line)
            rest = line[at:start]
            # A comment that starts before the next literal ends the line's code (or runs to
            # its close).
            cut = min([i for i in (rest.find("//"), rest.find("/*")) if i >= 0], default=-1)
            if cut >= 0:
                code.append(rest[:cut])
                if rest.startswith("/*", cut):
                    block, at = True, at + cut + 2
                    continue
                break
            code.append(rest)
            if not m:
                break
            literals.append(m.group(2) if m.group(2) is not None else m.group(3))
            code.append('""')
            at = m.end()
        yield number, "".join(code), literals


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
