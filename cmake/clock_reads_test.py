#!/usr/bin/env python3
"""The clock check finds what it is for: a read of a std clock in a production file of main/,
also through a name given to the clock, and it passes tests, conversions and comments."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clock_reads.py")


def main():
    read = "auto t = std::chrono::steady_clock::now();\n"
    cases = [
        ({"main/a/x.cpp": read}, 1, "main/a/x.cpp:1"),
        ({"main/a/contest.cpp": read}, 1, "main/a/contest.cpp:1"),  # a word with "test" in it
        ({"main/a/x.h": "using Clock = std::chrono::system_clock;\n"}, 1, "main/a/x.h:1"),
        ({"main/a/x.cpp": "auto n = fs::file_time_type::clock::now();\n"}, 1, "main/a/x.cpp:1"),
        ({"main/a/x_test.cpp": read, "main/a/x_test_support.h": read, "main/a/testdata/p.cpp": read,
          "platform/clock.cpp": read, "main/a/y.cpp": "// not steady_clock::now()\n",
          "main/a/z.cpp": "auto s = std::chrono::file_clock::to_sys(t);\n"}, 0, None),
    ]
    return 1 if tree_check.failures(CHECK, cases) else 0


if __name__ == "__main__":
    sys.exit(main())
