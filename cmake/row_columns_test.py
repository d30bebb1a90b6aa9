#!/usr/bin/env python3
"""The row-columns check finds what it is for: a row's cell read by a column number outside the
store, through any of the row's accessors (named as store.h names them) or its cells, and a
domain header's function that hands out rows; and it passes records' fields, other classes'
calls of the same names, the store's own files, tests, comments, literals and an allowed
function, while a function of a name one step from the allowed one, and an allowed function
that reads no row any more, are listed."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "row_columns.py")

# The row as the store declares it, with an accessor the check must learn from it.
STORE_H = """struct Row {
  std::vector<std::optional<std::string>> cells;
  bool Null(size_t i) const { return i >= cells.size() || !cells[i]; }
  std::string Text(size_t i) const { return Null(i) ? std::string() : *cells[i]; }
  int64_t Int(size_t i) const;
  std::string Blob(size_t column) const;
  size_t Size() const { return cells.size(); }
};
"""

ALLOWED = ("std::optional<Reply> Service::Authorize(Request& req) {\n"
           "  if (row.Null(5)) return std::nullopt;\n"
           "}\n")


def run(files, allow=""):
    tree = {"cloud_service/store.h": STORE_H, "allow.txt": allow, **files}
    return tree_check.run_in_tree(CHECK, tree, "allow.txt")


def main():
    failed = 0
    cases = [
        # A read by column number through each accessor, an index into the cells, a column
        # chosen between two numbers, spaced out, and a read on the line after a comment.
        ({"cloud_service/routes_a.cpp": "if (invite.Int(7) != 0) return;\n"}, "", 1, "cloud_service/routes_a.cpp:1: a row read"),
        ({"cloud_service/routes_a.cpp": 'out["reason"] = invite.Text(8);\n'}, "", 1, "routes_a.cpp:1"),
        ({"cloud_service/service.cpp": "const bool named = !row.Null(5);\n"}, "", 1, "service.cpp:1"),
        ({"cloud_service/routes_b.cpp": "const std::string k = r->Blob(2);\n"}, "", 1, "routes_b.cpp:1"),
        ({"cloud_service/routes_b.cpp": "req.caller.record = rows[0].cells[9];\n"}, "", 1, "routes_b.cpp:1"),
        ({"cloud_service/routes_c.cpp": "if (!room.Null(host ? 1 : 2)) return;\n"}, "", 1, "routes_c.cpp:1"),
        ({"cloud_service/fanout.cpp": "auto id = r . Text( 0 );\n"}, "", 1, "fanout.cpp:1"),
        ({"cloud_service/identity.cpp": "// the session\nauto id = r->Text(0);\n"}, "", 1, "identity.cpp:2"),
        # A domain header that hands out rows, each way of writing them.
        ({"cloud_service/store_notes.h": "class NoteStore {\n public:\n  std::optional<Row> Get(const std::string& id);\n};\n"}, "", 1,
         "store_notes.h:3: NoteStore::Get hands out rows"),
        ({"cloud_service/store_notes.h": "class NoteStore {\n  Rows Mailbox(const std::string& owner);\n};\n"}, "", 1, "NoteStore::Mailbox"),
        ({"cloud_service/store_play.h": "class PlayStore {\n  std::vector<Row> Saves();\n};\n"}, "", 1, "PlayStore::Saves"),
        # The allowed function passes; one a step from its name, or in another file, does not.
        ({"cloud_service/service.cpp": ALLOWED}, "cloud_service/service.cpp: Service::Authorize\n", 0, None),
        ({"cloud_service/service.cpp": ALLOWED.replace("Authorize", "AuthorizeAgain")}, "cloud_service/service.cpp: Service::Authorize\n", 1,
         "service.cpp:2"),
        ({"cloud_service/server.cpp": ALLOWED}, "cloud_service/service.cpp: Service::Authorize\n", 1, "server.cpp:2"),
        # A read after the allowed function's body is no longer its.
        ({"cloud_service/service.cpp": ALLOWED + "void Service::Other() {\n  row.Int(4);\n}\n"}, "cloud_service/service.cpp: Service::Authorize\n",
         1, "service.cpp:5"),
        ({"cloud_service/store_accounts.h": "class AccountStore {\n  Rows Caller(const std::string& a);\n};\n"},
         "cloud_service/store_accounts.h: AccountStore::Caller\n", 0, None),
        ({"cloud_service/store_accounts.h": "class AccountStore {\n  Rows Callers(const std::string& a);\n};\n"},
         "cloud_service/store_accounts.h: AccountStore::Caller\n", 1, "AccountStore::Callers hands out rows"),
        # An allowed function that reads no row by column any more is to leave the allow file.
        ({"cloud_service/service.cpp": "void Service::Authorize() {\n  return device.approved;\n}\n"},
         "cloud_service/service.cpp: Service::Authorize\n", 1, "Service::Authorize is allowed but reads no row"),
        # Records' fields, other calls of the same names, a column in a variable's name, the
        # store's own files, tests, comments, literals, a row's size, and other folders.
        ({"cloud_service/routes_d.cpp": ("if (invite.ended) return Ok({{\"reason\", invite.reason}});\n"
                                         "r.body = service.metrics().Text(service);\n"
                                         "const std::string m = JF::Text(info, \"model\");\n"
                                         "const int64_t at = JF::Int64(d, \"deletesAt\", 0);\n"
                                         "const auto n = std::get<0>(pair);\n"
                                         "const std::string t = words.Text(a, 2);\n"
                                         "// invite.Int(7) was the ended column\n"
                                         "Log::Info(\"read r.Text(0)\");\n"
                                         "const size_t n2 = row.Size();\n"
                                         "const int width = view.Int64(3);\n"),
          "cloud_service/store_invites.cpp": "return {.id = r.Text(0), .ended = r.Int(7) != 0};\n",
          "cloud_service/store.h": STORE_H + "std::optional<Row> FirstRow(Rows rows);\n",
          "cloud_service/store_invites.h": "struct Invite {\n  std::string id;\n};\nclass InviteStore {\n  std::optional<Invite> Find(const std::string& id);\n};\n",
          "cloud_service/routes_e_test.cpp": "EXPECT_EQ(1, rows[0].Int(0));\n",
          "cloud_service/test_support.h": "return rows[0].Text(1);\n",
          "other/routes.cpp": "x = r.Int(3);\n"}, "", 0, None),
    ]
    for files, allow, rc, named in cases:
        got, out = run(files, allow)
        if got != rc or (named and named not in out):
            print(f"for {sorted(files)} with allow {allow!r}: exit {got}, wanted {rc}; output:\n{out}")
            failed += 1
    # Without a row to learn the accessors from, the check says so instead of passing.
    got, out = tree_check.run_in_tree(CHECK, {"cloud_service/routes_a.cpp": "x = r.Int(7);\n"})
    if got != 1 or "no struct Row" not in out:
        print(f"without store.h: exit {got}; output:\n{out}")
        failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
