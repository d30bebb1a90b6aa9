#!/usr/bin/env python3
"""The route check finds what it is for: an SQL statement or a piece of one in a route file, the
service's, the server's, the command line's, the fan-out's or a header of theirs, a statement
handed to the store's runner, a branch on the back end's kind; and it passes the store's own
files, tests, comments, HTTP methods, request queries, the kind said in a log line and prose."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "route_sql.py")


def main():
    select = 'Rows r = q("SELECT 1 FROM devices WHERE id = ?", {id});\n'
    cases = [
        ({"cloud_service/routes_a.cpp": select}, 1, "cloud_service/routes_a.cpp:1: SQL"),
        ({"cloud_service/service.cpp": 'const char* d = "DELETE FROM notes";\n'}, 1, "cloud_service/service.cpp:1: SQL"),
        # A piece a statement is built from.
        ({"cloud_service/routes_b.cpp": 'sql += " WHERE account_id = ? AND removed = 0";\n'}, 1, "cloud_service/routes_b.cpp:1: SQL"),
        ({"cloud_service/routes_c.cpp": "Rows r = s.store().Query(text, params);\n"}, 1, "cloud_service/routes_c.cpp:1: statement"),
        ({"cloud_service/service.cpp": "  store_->Exec(sql);\n"}, 1, "cloud_service/service.cpp:1: statement"),
        ({"cloud_service/routes_d.cpp": 'if (s.store().Kind() == "sqlite") x();\n'}, 1, "cloud_service/routes_d.cpp:1: back end"),
        # The rest of the service: the server, the command line, the fan-out and a header.
        ({"cloud_service/server.cpp": 'service.store().Query("SELECT 1");\n'}, 1, "cloud_service/server.cpp:1: statement"),
        ({"cloud_service/cli.cpp": 'const char* a = "SELECT id, email FROM accounts ORDER BY created_at";\n'}, 1, "cloud_service/cli.cpp:1: SQL"),
        ({"cloud_service/fanout.cpp": 'q("DELETE FROM hub_outbox WHERE at < ?");\n'}, 1, "cloud_service/fanout.cpp:1: SQL"),
        ({"cloud_service/fanout.h": 'constexpr const char* Listen = "LISTEN x; SELECT pg_notify(a, b)";\n'}, 1, "cloud_service/fanout.h:1: SQL"),
        # The kind compared the other way round, unequal, and an address's kind named.
        ({"cloud_service/cli.cpp": 'const bool pg = "postgres" == store->Kind();\n'}, 1, "cloud_service/cli.cpp:1: back end"),
        ({"cloud_service/server.cpp": 'if (service.store().Kind() != "sqlite") return;\n'}, 1, "cloud_service/server.cpp:1: back end"),
        ({"cloud_service/cli.cpp": 'if (a.kind == StoreAddress::Kind::Sqlite) f();\n'}, 1, "cloud_service/cli.cpp:1: back end"),
        # After a literal that holds a comment's marks, and after a block comment.
        ({"cloud_service/routes_e.cpp": 'f("https://x"); g("INSERT INTO t (a) VALUES (?)");\n'}, 1, "cloud_service/routes_e.cpp:1: SQL"),
        ({"cloud_service/routes_f.cpp": '/* note */ s.store().Fleeting(x);\n'}, 1, "cloud_service/routes_f.cpp:1: statement"),
        # The store's domain files, tests, comments, HTTP methods, a request's query, a
        # transaction, prose and the near misses of each.
        ({"cloud_service/store_notes.cpp": select, "cloud_service/routes_g_test.cpp": select,
          "cloud_service/routes_h.cpp": ('routes.push_back({"DELETE", {"notes", "{}"}, Auth::Approved, Drop});\n'
                                         '// SELECT body FROM notes WHERE name = ?; s.store().Kind()\n'
                                         'const std::string since = req.Query("since");\n'
                                         's.store().Transact([&] { s.notes().Drop(a, n); });\n'
                                         'throw BadRequest("select the update from the list where it is");\n'
                                         'peer.Send(R"({"type":"pong"})");\n'
                                         'const std::string kind = JF::Text(body, "kind");\n'),
          "cloud_service/store_maintenance.cpp": select, "cloud_service/store.h": select,
          "cloud_service/schema/notes_test.cpp": select, "cloud_service/cli.cpp": 'Log::Info("on " + store().Kind());\n',
          "cloud_service/other.txt": select, "other/service.cpp": select}, 0, None),
        # A file named like the store's that is not one of them.
        ({"cloud_service/storefront.cpp": select}, 1, "cloud_service/storefront.cpp:1: SQL"),
    ]
    return 1 if tree_check.failures(CHECK, cases) else 0


if __name__ == "__main__":
    sys.exit(main())
