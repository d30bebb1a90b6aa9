#!/usr/bin/env python3
"""The service holds no SQL and no back-end branch outside its store: what a route, the server,
the command line or the instances' fan-out keeps or asks of the database goes through the
store's domain classes (cloud_service/store_*.h), which hold each back end's statements.

Run with the source folder as the argument. In every production source of cloud_service/ but
the store's own (cloud_service/store*), each string literal that reads as SQL, each statement
handed to the store's runner (Query, Exec, Fleeting) and each branch on the back end's kind
(Kind() compared, or StoreAddress::Kind named) is listed.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

# The service's own sources, its store's aside (the folders below hold its schema and its systemd unit).
ROUTE = re.compile(r"^cloud_service/(?!store(_[^/]*)?\.(cpp|h)$)[^/]*\.(cpp|h)$")
# SQL as the service writes it: keywords in capitals, and a condition on a parameter for the
# pieces a statement is built from.
SQL = re.compile(r"\bSELECT\b.*\bFROM\b|\bINSERT\s+INTO\b|\bUPDATE\s+\w+\s+SET\b|\bDELETE\s+FROM\b|\bON\s+CONFLICT\b|"
                 r"\bCREATE\s+(TABLE|TRIGGER|INDEX)\b|\bPRAGMA\s+\w|\bWHERE\s+[\w.]+\s*(=|<>|<|>|IS\b|IN\b|LIKE\b)|"
                 r"\bRETURNING\s+\w|\bpg_notify\s*\(")
RUNNER = re.compile(r"\b(store\s*\(\s*\)\s*\.|(store_|watch_|db_)\s*->|\bdb_\s*\.)\s*(Query|Exec|Fleeting|Transact\s*\(\s*\)\s*\.)\s*\(")
# The kind compared, either way round, or an address's kind named; the kind said in a log line
# chooses nothing.
KIND = re.compile(r"\bKind\s*\(\s*\)\s*[!=]=|[!=]=\s*[\w.>()\-\s]*\bKind\s*\(\s*\)|\bStoreAddress\s*::\s*Kind\s*::")


def findings(text):
    """(line number, what) for each SQL literal, runner statement and kind check of `text`."""
    out = []
    for number, code, literals in tree_check.code_lines(text):
        if any(SQL.search(lit) for lit in literals):
            out.append((number, "SQL"))
        if RUNNER.search(code):
            out.append((number, "statement"))
        if KIND.search(code):
            out.append((number, "back end"))
    return out


def main():
    source = sys.argv[1]
    found = []
    for path in tree_check.tracked(source, "cloud_service"):
        if not ROUTE.match(path) or tree_check.NOT_PRODUCTION.search(path):
            continue
        text = tree_check.text_of(source, path)
        if text is None:
            continue
        for number, what in findings(text):
            found.append(f"{path}:{number}: {what}")
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} places in the service outside its store speak to the database itself; put the statement in the "
              "store's domain class it belongs to (cloud_service/store_*.h) and call it by what it does")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
