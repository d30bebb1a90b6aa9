#!/usr/bin/env python3
"""The umask check finds what it is for: a call of umask() in any production source of the
tree, through `::` or spaced, and the system call named; it passes tests, comments, texts, a
member of that name and the mask's reader."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "umask_calls.py")


def main():
    call = "  mode_t old = ::umask(0777);\n"
    cases = [
        ({"platform/unix_socket/u.cpp": call}, 1, "platform/unix_socket/u.cpp:1"),
        ({"main/ssh/sftp/t.cpp": "mode_t m = umask(0);\n"}, 1, "main/ssh/sftp/t.cpp:1"),
        ({"cloud_service/i.cpp": "x();\nconst mode_t old = umask (077);\n"}, 1, "cloud_service/i.cpp:2"),
        ({"service/s.h": "syscall(SYS_umask, 0);\n"}, 1, "service/s.h:1"),
        ({"tools/c.c": "umask(0);\n"}, 1, "tools/c.c:1"),
        ({"main/a/contest.cpp": call}, 1, "main/a/contest.cpp:1"),  # a word with "test" in it
        ({"main/a/x_test.cpp": call, "testsupport/h.h": call, "tests/together/t.cpp": call,
          "main/a/testdata/p.cpp": call, "main/a/y.cpp": "// not umask(0), never\n",
          "main/a/z.cpp": 'Log("umask(0) is not called");\n', "platform/f.cpp": "unsigned m = Sys::ProcessUmask();\n",
          "main/a/w.cpp": "o.umask(022); p->umask(1); getumask();\n", "main/a/v.md": call}, 0, None),
    ]
    return 1 if tree_check.failures(CHECK, cases) else 0


if __name__ == "__main__":
    sys.exit(main())
