#!/usr/bin/env python3
"""The text-helper check finds each kind of local copy in a production source of any folder, and
passes the helpers' own file, tests, comments, Unicode case mapping and near misses."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "text_copies.py")


def main():
    lower = "for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));\n"
    cases = [
        ({"main/a/x.cpp": lower}, 1, "main/a/x.cpp:1: case"),
        ({"cloud_service/y.cpp": "char u = ::toupper(c);\n"}, 1, "cloud_service/y.cpp:1: case"),
        ({"stream/z.h": "while (b < e && std::isspace(text[b])) ++b;\n"}, 1, "stream/z.h:1: space"),
        ({"platform/q.cpp": 'static const char* digits = "0123456789ABCDEF";\n'}, 1, "platform/q.cpp:1: hex"),
        ({"service/r.cpp": 's.erase(0, s.find_first_not_of(" \\t\\r\\n"));\n'}, 1, "service/r.cpp:1: trim"),
        # White space written out: a lambda, a function and a set kept in a name for the search.
        ({"main/s/a.cpp": "auto blank = [](char c) { return c == ' ' || c == '\\t' || c == '\\r' || c == '\\n'; };\n"},
         1, "main/s/a.cpp:1: space-test"),
        ({"main/s/b.cpp": "bool IsBlank(char c) { return c == ' ' || c == '\\t' || c == '\\n' || c == '\\r' || c == '\\v'; }\n"},
         1, "main/s/b.cpp:1: space-test"),
        ({"main/s/c.cpp": 'const char* ws = " \\t\\r\\n";\nsize_t b = s.find_first_not_of(ws);\n'}, 1, "main/s/c.cpp:1: trim-set"),
        # The helpers' home, tests and test support, comments, Unicode and member forms, a set of
        # hexadecimal digits to parse, a trim of another set.
        ({"platform/text.cpp": 'const char* d = "0123456789abcdef";\n', "main/a/x_test.cpp": lower,
          "main/a/b_test_support.h": lower, "main/a/c.cpp": "// not std::tolower(c) here\n",
          "main/a/d.cpp": "w = towlower_l(w, loc); c = u_tolower(c); q.tolower();\n",
          "main/a/e.cpp": 'if (t.find_first_not_of("0123456789abcdefABCDEF") != npos) return;\n',
          "main/a/f.cpp": 'auto b = s.find_first_not_of(" \\t");\n',
          # Near misses: space or tab only (a rule of its own), a search for any white space, a
          # set without the line feed.
          "main/a/g.cpp": "if (c == ' ' || c == '\\t' || c == '\\n') continue;\n",
          "main/a/h.cpp": 'if (a.find_first_of(" \\t\\r\\n") != npos) return;\n',
          "main/a/i.cpp": 'const char* gap = " \\t";\n'}, 0, None),
    ]
    return 1 if tree_check.failures(CHECK, cases) else 0


if __name__ == "__main__":
    sys.exit(main())
