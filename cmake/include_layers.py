#!/usr/bin/env python3
"""A production source of main/ includes only headers of its own folder's library and of the
libraries that library links, directly or through them; each of those lies on a lower layer.

Run with the source folder as the argument. The folders, layers and links are the layer table
that docs/ARCHITECTURE.md keeps (the configuration writes it, the layers_docs test keeps the copy
true). A source belongs to the deepest folder of the table that holds it; a header the same.
Listed: an include of a folder on the same or a higher layer, an include of a lower library
that the source's library does not link, and an include of the windows' floor (main/ui: the
windows a person opens, which only they and the program itself use) from any other folder: what
a lower room needs of a window is a contract below it. A header the build writes (one the tree
does not hold) is named by the path of the library it is written for; an include of one that
lies in no folder of the table is listed too, as the check could not tell whose it is.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

ROW = re.compile(r"^\|\s*(\d+)\s*\|\s*`([\w]+)`(?: \(interface\))?\s*\|\s*`([^`]+)`\s*\|\s*([^|]*)\|\s*$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"(main/[^"]+)"')
# The top floors: folders that only they and the program above them include.
TOP = ("main/ui/", "main/app/")


def layer_table(source):
    """folder -> (layer, {library}, {linked library}) from the architecture doc's table."""
    folders = {}
    with open(os.path.join(source, "docs", "ARCHITECTURE.md"), encoding="utf-8") as f:
        for line in f:
            m = ROW.match(line)
            if not m:
                continue
            layer, library, folder, links = int(m.group(1)), m.group(2), m.group(3), m.group(4)
            linked = {l.strip() for l in links.split(",") if l.strip()}
            old = folders.get(folder)
            if old:
                folders[folder] = (min(old[0], layer), old[1] | {library}, old[2] | linked)
            else:
                folders[folder] = (layer, {library}, linked)
    return folders


def owner(folders, path):
    """The deepest folder of the table that holds `path`, or None."""
    parts = path.split("/")[:-1]
    while parts:
        folder = "/".join(parts)
        if folder in folders:
            return folder
        parts.pop()
    return None


def closure(folders):
    """library -> every library it reaches through links."""
    links = {}
    for _, libraries, linked in folders.values():
        for library in libraries:
            links.setdefault(library, set()).update(linked)
    reach = {}

    def walk(library, seen):
        for l in links.get(library, ()):
            if l not in seen:
                seen.add(l)
                walk(l, seen)
        return seen

    for library in links:
        reach[library] = walk(library, set())
    return reach


def problems(source):
    folders = layer_table(source)
    reach = closure(folders)
    held = set(tree_check.tracked(source, "main"))
    found = []
    for path, number, line, _ in tree_check.production_lines(source):
        m = INCLUDE.match(line)
        if not m:
            continue
        mine, theirs = owner(folders, path), owner(folders, m.group(1))
        if theirs is None and m.group(1) not in held:
            found.append(f"{path}:{number}: includes {m.group(1)}, a header the build writes outside every library's "
                         "folder: write it into its library's")
            continue
        if mine is None or theirs is None or mine == theirs:
            continue
        top = next((t for t in TOP if theirs.startswith(t)), None)
        if top and not any(path.startswith(t) for t in TOP[TOP.index(top):]):
            found.append(f"{path}:{number}: {mine} includes {m.group(1)} of the windows' floor {top.rstrip('/')}")
            continue
        my_layer, my_libraries, _ = folders[mine]
        their_layer, their_libraries, _ = folders[theirs]
        if their_layer >= my_layer:
            found.append(f"{path}:{number}: {mine} (layer {my_layer}) includes {m.group(1)} of the higher folder "
                         f"{theirs} (layer {their_layer})")
            continue
        reached = set().union(*(reach.get(l, set()) for l in my_libraries))
        if not their_libraries & reached:
            found.append(f"{path}:{number}: {mine} includes {m.group(1)} of {theirs}, a library it does not link")
    return found


def main():
    found = problems(sys.argv[1])
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) across the layers (docs/ARCHITECTURE.md, 'Layers of the main program')")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
