#!/usr/bin/env python3
"""The program reads time through its own clock (platform/clock.h), never the std clocks.

Run with the source folder as the argument. A production source of main/ (not a test, test
support, test data, double or demo file) that reads a std clock, or a file system's clock, is
listed. The clock's own layer, platform/, holds the exceptions: Sys::MeasureNs for spans of
real work, Sys::WaitDeadline for a wait the kernel times, Sys::FileAgeMs for a file's age.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

CLOCK = r"(steady_clock|system_clock|high_resolution_clock|file_clock|file_time_type::clock)"
# A read of a clock's time, or a name given to a clock (whose reads would then go unseen).
READ = re.compile(r"\b" + CLOCK + r"\s*::\s*now\b|=\s*(std::)?(chrono::)?" + CLOCK + r"\s*;")


def main():
    source = sys.argv[1]
    found = []
    for path, number, line, code in tree_check.production_lines(source):
        if READ.search(code):
            found.append(f"{path}:{number}: {line.strip()}")
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} reads of a std clock in main/; read Sys::TickMs() or Sys::UnixMs() "
              "(platform/clock.h), or take a kernel deadline from Sys::WaitDeadline")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
