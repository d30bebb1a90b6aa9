#!/usr/bin/env python3
"""The pages share code by ES module imports alone, from the one folder each is served from, and
spell the names of their messages in one place.

Run with the source folder as the argument. Over the pages' scripts (main/assets/pages/<folder>/
and main/editor/page/, not their tests) it lists:
- a `window.Pylonar...` (or `self.`, `globalThis.`) name: a page takes what it needs by import;
  only the two names other programs hand over stay (the service's word tables in front of
  texts.js, the editor host's command object);
- an import or a script element that leaves the page's folder or names no file of it (a bare
  package name, and a bundle not in the tree, only where the folder bundles its page with
  build.mjs), and a page's file in the service's folder, which serves the pages from
  main/assets/pages/web;
- a message name of main/assets/pages/web/wire_names.js written out as a message's type in a
  page (`type: 'file-offer'`, `m.type === 'hello'`, `case 'bye'`) or as a text in a C++ *_wire.h:
  both sides take it from the names (Wire.FileOffer; WireNames::FileOffer). In a *_wire.h the
  text of a member's name (a constant named ...Key: a file offer's size) or of a word of the
  support channel (Helper...: another program's words, not the pages') may be a message name too.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

NAMES = "main/assets/pages/web/wire_names.js"
NAME = re.compile(r"^export const ([A-Z]\w*) = '([a-z][a-z0-9-]*)';$", re.M)
PAGE = re.compile(r"^(main/assets/pages/[^/]+|main/editor/page)/[^/]+\.(js|mjs|html)$")
# Names other programs put on a page's window: the service's tables, the editor host's commands.
HANDED = {("main/assets/pages/web/texts.js", "PylonarTextTables"), ("main/editor/page/editor_page.js", "PylonarEditor")}
GLOBAL = re.compile(r"\b(?:window|self|globalThis)\s*\.\s*(Pylonar\w*)")
IMPORT = re.compile(r"""(?:\bfrom\s*|\bimport\s*\(?\s*)(['"])([^'"]+)\1""")
# A page's script element, whose file is an import of the page's too.
SCRIPT = re.compile(r"""<script\b[^>]*\bsrc=(['"])([^'"]+)\1""")
# Modules the build makes beside a folder's own files.
BUILT = {"main/assets/pages/web/xterm.js": "scripts/pages/build.mjs"}
KIND = re.compile(r"""(?:\btype\s*:|\.type\s*[!=]==?|\bcase)\s*(['"])([a-z][a-z0-9-]*)\1""")
TEXT = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
# A constant of a *_wire.h given a text, and the constants whose text is no page message's name:
# a member's name (...Key) and the support channel's words (Helper...).
CONSTANT = re.compile(r"\b(\w+)\s*=\s*$")
NOT_A_KIND = re.compile(r"^Helper|Key$")


def code_of(line):
    """The line without a `//` comment (one that starts the line or follows a space)."""
    return re.split(r"(?:^|(?<=\s))//", line, maxsplit=1)[0]


def findings(source, files):
    """(path, line number, what) for each fault in the tracked `files` of the tree at `source`."""
    out = []
    present = set(files)
    names = {}
    if NAMES in present:
        with open(os.path.join(source, NAMES), encoding="utf-8") as f:
            names = {value: name for name, value in NAME.findall(f.read())}
    for path in files:
        if path.startswith("cloud_service/") and re.search(r"\.(js|html|css)$", path):
            out.append((path, 1, "a page's file in the service's folder: the pages are served from main/assets/pages/web"))
            continue
        page = PAGE.match(path)
        wire = path.endswith("_wire.h")
        if not (page or wire) or tree_check.NOT_PRODUCTION.search(path):
            continue
        text = tree_check.text_of(source, path)
        if text is None:
            continue
        folder = os.path.dirname(path)
        for number, line in enumerate(text.splitlines(), 1):
            code = code_of(line)
            if wire:
                for m in TEXT.finditer(code):
                    constant = CONSTANT.search(code[:m.start()])
                    if constant and NOT_A_KIND.search(constant.group(1)):
                        continue
                    if m.group(1) in names:
                        out.append((path, number, f'"{m.group(1)}" is the message name WireNames::{names[m.group(1)]}'))
                continue
            for m in GLOBAL.finditer(code):
                if (path, m.group(1)) not in HANDED:
                    out.append((path, number, f"window.{m.group(1)}: import what the page needs from its module"))
            imports = [m.group(2) for m in IMPORT.finditer(code)] if not path.endswith(".html") else []
            imports += [m.group(2) if m.group(2).startswith((".", "/")) else "./" + m.group(2) for m in SCRIPT.finditer(line)]
            for imported in imports:
                if imported.startswith("node:"):
                    continue
                if not imported.startswith((".", "/")):
                    if not folder + "/build.mjs" in present:
                        out.append((path, number, f"'{imported}': a package, where this folder bundles no page"))
                    continue
                # A folder that bundles its page names the bundle its build makes there.
                own, bundled = f"{folder}/{imported[2:]}", folder + "/build.mjs" in present
                if not re.fullmatch(r"\./[\w.-]+", imported) or (own not in present and own not in BUILT and not bundled):
                    out.append((path, number, f"'{imported}' is no file of the page's own folder"))
            if path != NAMES:
                for m in KIND.finditer(code):
                    if m.group(2) in names:
                        out.append((path, number, f"'{m.group(2)}' is the message name Wire.{names[m.group(2)]}"))
    return out


def main():
    source = sys.argv[1]
    files = tree_check.tracked(source, "main") + tree_check.tracked(source, "cloud_service") + tree_check.tracked(source, "service")
    found = findings(source, files)
    for path, number, what in found:
        print(f"{path}:{number}: {what}")
    if found:
        print(f"{len(found)} places share page code by a global or across folders, or spell a message name of {NAMES} again")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
