#!/usr/bin/env python3
"""The functions of main/ that no shipped program reaches, from the links of scripts/reach.

Each log holds one program's link with `--trace` (every archive member the linker loads) and
`--print-gc-sections` (every section it drops). A function of an archive member is reached
when some program loaded the member and kept the function's section. The functions are read
from the archives of main/ (their defined text symbols); each is attributed to the folder and
the source file of its member. Functions listed in the kept file are left out: one line per
entry, `<folder> <tab> <function> <tab> <reason>`; folder and function are shell patterns.
"""
import argparse
import collections
import fnmatch
import os
import re
import subprocess
import sys

# An archive member the linker loads, as `--trace` prints it: GNU ld (given it twice) writes
# "(lib.a)member.o", lld "lib.a(member.o)".
LOADED = re.compile(r"^\((.*\.a)\)(.*\.o)$")
# A section the linker drops: GNU ld "... section '<sec>' in file '<file>'", lld "... section
# <file>:(<sec>)".
REMOVED = re.compile(r"removing unused section '([^']+)' in file '([^']+)'")
REMOVED_LLD = re.compile(r"removing unused section (.+):\(([^()]+)\)$")
IN_ARCHIVE = re.compile(r"^(.*\.a)\((.*\.o)\)$")


def function_of(section):
    """The symbol a function section holds, without the compiler's clone suffixes."""
    for prefix in (".text.unlikely.", ".text.startup.", ".text.hot.", ".text.exit.", ".text."):
        if section.startswith(prefix):
            return section[len(prefix):].split(".")[0]
    return None


def folder_of(build, archive):
    """The source folder of an archive of ours: its place in the build folder."""
    return os.path.relpath(os.path.dirname(os.path.abspath(archive)), build)


def read_logs(build, logs):
    """Per archive member (archive, member): for each program that loaded it, what was dropped."""
    loaded = collections.defaultdict(list)
    for log in logs:
        dropped = collections.defaultdict(set)
        members = set()
        with open(log, errors="replace") as f:
            for line in f:
                line = line.strip()
                m = REMOVED.search(line)
                section_file = (m.group(1), m.group(2)) if m else None
                if not m:
                    m = REMOVED_LLD.search(line)
                    section_file = (m.group(2), m.group(1)) if m else None
                if m:
                    place = IN_ARCHIVE.match(section_file[1])
                    fn = function_of(section_file[0])
                    if place and fn:
                        key = (os.path.normpath(os.path.join(build, place.group(1))), place.group(2))
                        dropped[key].add(fn)
                    continue
                place = LOADED.match(line) or IN_ARCHIVE.match(line)
                if place:
                    members.add((os.path.normpath(os.path.join(build, place.group(1))), place.group(2)))
        for key in members:
            loaded[key].append(dropped.get(key, set()))
    return loaded


def functions_of(archive):
    """Per member of an archive: its defined functions (text symbols), each with whether it is
    shared (global, the same function wherever it is defined, or a compiler's clone of one) or
    local to its member."""
    out = collections.defaultdict(dict)
    member = None
    text = subprocess.run(["nm", "--defined-only", archive], capture_output=True, text=True).stdout
    for line in text.splitlines():
        if line.endswith(":") and not line.startswith(" "):
            member = line[:-1]
            continue
        parts = line.split()
        if member and len(parts) == 3 and parts[1] in ("T", "t"):
            name = parts[2].split(".")[0]
            # A compiler's clone (.isra, .constprop, .part, .cold) stands for the function it was
            # cut from.
            shared = parts[1] == "T" or "." in parts[2]
            out[member][name] = out[member].get(name, False) or shared
    return out


def demangle(names):
    """The names as c++filt writes them, without the ABI tag of functions returning a string
    (`[abi:cxx11]`), which a shell pattern of the kept file would read as a set of letters."""
    if not names:
        return {}
    text = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True).stdout
    return dict(zip(names, (n.replace("[abi:cxx11]", "") for n in text.splitlines())))


def read_kept(path):
    kept = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if not line.strip() or line.startswith("#"):
                    continue
                parts = line.rstrip("\n").split("\t")
                if len(parts) < 3 or not parts[2].strip():
                    sys.exit(f"{path}: every entry needs a folder, a function and its reason: {line!r}")
                kept.append((parts[0], parts[1]))
    return kept


def listed(kept, folder, name, used):
    """Whether a kept entry names the function; the entries that do are added to `used`."""
    hits = [(f, pattern) for f, pattern in kept if fnmatch.fnmatchcase(folder, f) and fnmatch.fnmatchcase(name, pattern)]
    used.update(hits)
    return bool(hits)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--log", action="append", required=True)
    ap.add_argument("--kept", required=True)
    ap.add_argument("--check", type=int, default=0)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    loaded = read_logs(build, a.log)
    # Only the archives the build still makes: one left by a folder that moved is not counted.
    with open(os.path.join(build, "build.ninja"), errors="replace") as f:
        rules = f.read()
    archives = []
    for root, _, files in os.walk(os.path.join(build, "main")):
        archives += [os.path.join(root, f) for f in files
                     if f.endswith(".a") and os.path.relpath(os.path.join(root, f), build) in rules]
    unreached = collections.defaultdict(list)  # folder -> (source, mangled)
    total = 0
    empty_files = []
    # A global function made in several members (an inline function or a template instance of a
    # header) is one function: the linker keeps one copy and drops the others, so it is reached
    # when any member kept it.
    members = []
    kept_global = set()
    for archive in sorted(archives):
        folder = folder_of(build, archive)
        for member, functions in sorted(functions_of(archive).items()):
            key = (os.path.normpath(archive), member)
            runs = loaded.get(key, [])
            left = {fn for fn in functions if not any(fn not in dropped for dropped in runs)}
            kept_global.update(fn for fn, is_global in functions.items() if is_global and fn not in left)
            members.append((folder, member, functions, left))
    for folder, member, functions, left in members:
        left = [fn for fn in left if not (functions[fn] and fn in kept_global)]
        total += len(functions)
        source = member[:-2] if member.endswith(".o") else member
        for fn in left:
            unreached[folder].append((source, fn))
        if functions and len(left) == len(functions):
            empty_files.append(os.path.join(folder, source))
    names = demangle(sorted({fn for items in unreached.values() for _, fn in items}))
    kept = read_kept(a.kept)
    used = set()
    new = 0
    count = 0
    for folder in sorted(unreached):
        rows = sorted((src, names.get(fn, fn)) for src, fn in unreached[folder])
        count += len(rows)
        rows = [(src, n) for src, n in rows if not listed(kept, folder, n, used)]
        if not rows:
            continue
        print(f"{folder}: {len(rows)}")
        for src, n in rows:
            print(f"  {src}: {n}")
        new += len(rows)
    print(f"\n{count} of {total} functions of main/ reached by no program; {new} of them not in {os.path.basename(a.kept)}")
    # An entry that names no unreached function any more (the function was reached, moved or
    # removed) is shown, so the kept list does not keep reasons for what is gone.
    stale = [entry for entry in kept if entry not in used]
    if stale:
        print(f"{len(stale)} entries of {os.path.basename(a.kept)} name no unreached function:")
        for f, pattern in stale:
            print(f"  {f}\t{pattern}")
    if empty_files:
        print(f"{len(empty_files)} files with no function kept:")
        for f in empty_files:
            print(f"  {f}")
    return 1 if a.check and new else 0


if __name__ == "__main__":
    sys.exit(main())
