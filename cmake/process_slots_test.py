#!/usr/bin/env python3
"""The process-slots check finds what it is for (a function slot on a class, a static function
variable, one made with `new` behind an accessor, a static neighbours record, a static setter)
and passes what is no slot (a static function that returns a function, a test's slot, an
allowed place)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "process_slots.py")


def run(code, allow, name):
    return tree_check.run_in_tree(CHECK, {name: code, "allow.txt": allow}, "allow.txt")


def main():
    cases = [
        ("class A { inline static std::function<void()> Hook; };\n", "", "main/a/a.h", 1),
        ("static std::function<void()> hook;\n", "", "main/a/a.cpp", 1),
        ("auto& H() { static auto* h = new std::function<void()>; return *h; }\n", "", "main/a/a.cpp", 1),
        ("class A { inline static Neighbours Shared; };\n", "", "main/a/a.h", 1),
        ("auto& N() { static auto* n = new A::Neighbours(); return *n; }\n", "", "main/a/a.cpp", 1),
        ("class A { static void SetNeighbours(Neighbours n); };\n", "", "main/a/a.h", 1),
        ("class A { static void SetProgramServices(Services s); };\n", "", "main/a/a.h", 1),
        # No slot: a function that returns a function, a member, a constructor's record.
        ("class A { static std::function<bool()> MatcherFor(int q); std::function<void()> done_; };\n",
         "", "main/a/a.h", 0),
        ("class A { explicit A(Neighbours neighbours); const Neighbours neighbours_; };\n", "", "main/a/a.h", 0),
        # A test keeps what it likes; an allowed place passes, its neighbour line does not.
        ("inline static std::function<void()> Hook;\n", "", "main/a/a_test.cpp", 0),
        ("static std::function<void()> hook;\n", "main/a/a.cpp: static std::function<void()> hook;\n",
         "main/a/a.cpp", 0),
        ("static std::function<void()> hooks;\n", "main/a/a.cpp: static std::function<void()> hook;\n",
         "main/a/a.cpp", 1),
        ("static std::function<void()> hook;\n", "main/a/b.cpp: static std::function<void()> hook;\n",
         "main/a/a.cpp", 1),
    ]
    failed = 0
    for code, allow, name, rc in cases:
        got, out = run(code, allow, name)
        if got != rc:
            print(f"for {code!r} in {name} (allowed: {allow!r}): exit {got}, wanted {rc}; output:\n{out}")
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
