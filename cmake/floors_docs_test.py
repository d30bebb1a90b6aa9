#!/usr/bin/env python3
"""The floor check finds rooms the doc puts on the wrong floor, a layer on no floor or on two,
and a table without markers; it passes the rooms the layer table gives, and --write mends them."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "floors_docs.py")

LAYERS = """| layer | library | folder | links (of ours) |
|---|---|---|---|
| 10 | `base` | `main/base` | platform |
| 20 | `cloud` (interface) | `main/cloud` | base |
| 25 | `rdp_native` | `main/rdp` | platform |
| 50 | `cloud_account` | `main/cloud/account` | base, cloud |
| 50 | `rdp_view` | `main/rdp` | rdp_native |
| 55 | `cloud_sync` | `main/cloud/sync` | cloud_account |
| 80 | `rdp_ui` | `main/rdp/ui` | rdp_view |
"""


def doc(ground, account, spans=("10-29", "50-59", "80")):
    return ("# House\n\n<!-- floor table: rooms generated from the layer table, see cmake/floors_docs.py -->\n"
            "| floor | rooms | what they own |\n|---|---|---|\n"
            f"| {spans[0]} ground | {ground} | the ground |\n"
            f"| {spans[1]} account | {account} | the account |\n"
            f"| {spans[2]} windows | `main/rdp/ui` | the windows |\n"
            "<!-- end of the floor table -->\n\nMore.\n")


RIGHT_GROUND = "`main/base`, `main/cloud`, `main/rdp` (`rdp_native`)"
RIGHT_ACCOUNT = "`main/cloud/*`, `main/rdp` (`rdp_view`)"


def run(text, *args):
    with tempfile.TemporaryDirectory() as folder:
        table = os.path.join(folder, "layer_table.md")
        path = os.path.join(folder, "ARCHITECTURE.md")
        with open(table, "w", encoding="utf-8") as f:
            f.write(LAYERS)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        done = subprocess.run([sys.executable, CHECK, table, path, *args], capture_output=True, text=True)
        with open(path, encoding="utf-8") as f:
            return done.returncode, done.stdout, f.read()


def main():
    cases = [
        (doc(RIGHT_GROUND, RIGHT_ACCOUNT), 0, None),
        # A room on the wrong floor, and one left out.
        (doc("`main/base`, `main/cloud`, `main/cloud/account`", RIGHT_ACCOUNT), 1, "floor 10-29 ground"),
        (doc("`main/base`, `main/cloud`", RIGHT_ACCOUNT), 1, "`main/rdp` (`rdp_native`)"),
        # A layer outside every span, and one inside two.
        (doc(RIGHT_GROUND, RIGHT_ACCOUNT, ("10-29", "50-54", "80")), 1, "cloud_sync (main/cloud/sync, layer 55) lies on 0"),
        (doc(RIGHT_GROUND, RIGHT_ACCOUNT, ("10-50", "50-59", "80")), 1, "lies on 2 floors"),
        ("# House\n\nNo table.\n", 1, "no floor-table markers"),
    ]
    failed = 0
    for text, rc, named in cases:
        got, out, _ = run(text)
        if got != rc or (named and named not in out):
            print(f"exit {got}, wanted {rc}, named {named!r}; output:\n{out}")
            failed += 1
    got, out, written = run(doc("x", "y"), "--write")
    if got != 0 or written != doc(RIGHT_GROUND, RIGHT_ACCOUNT):
        print(f"--write: exit {got}; output:\n{out}\nwrote:\n{written}")
        failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
