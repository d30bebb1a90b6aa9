// The embedded back end: one SQLite file in WAL mode with foreign keys on. A commit is on
// disk (synchronous FULL) before the answer that depends on it goes out.
#include <sqlite3.h>

#include "cloud_service/store.h"

namespace Pylonar::CloudService {
namespace {

class SqliteStore final : public Store {
 public:
  explicit SqliteStore(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw StoreError("cannot open " + path + ": " + why);
    }
    sqlite3_busy_timeout(db_, 10000);
    RunScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
  }
  ~SqliteStore() override { sqlite3_close(db_); }
  std::string Kind() const override { return "sqlite"; }

 protected:
  Rows Run(std::string_view sql, const Params& params, int64_t* changed) override {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) Fail("prepare");
    struct Finalize {
      sqlite3_stmt* st;
      ~Finalize() { sqlite3_finalize(st); }
    } fin{st};
    int i = 1;
    for (const Param& p : params) {
      int rc = SQLITE_OK;
      if (std::holds_alternative<std::nullptr_t>(p)) {
        rc = sqlite3_bind_null(st, i);
      } else if (const auto* n = std::get_if<int64_t>(&p)) {
        rc = sqlite3_bind_int64(st, i, *n);
      } else {
        const std::string& t = std::get<std::string>(p);
        rc = sqlite3_bind_text(st, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      }
      if (rc != SQLITE_OK) Fail("bind");
      ++i;
    }
    Rows rows;
    for (;;) {
      const int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) Fail("step");
      Row row;
      const int n = sqlite3_column_count(st);
      row.cells.reserve(static_cast<size_t>(n));
      for (int c = 0; c < n; ++c) {
        if (sqlite3_column_type(st, c) == SQLITE_NULL) {
          row.cells.emplace_back();
        } else {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          row.cells.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(st, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    if (changed) *changed = sqlite3_changes(db_);
    return rows;
  }

  void RunScript(std::string_view sql) override {
    char* err = nullptr;
    const std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string why = err ? err : "error";
      sqlite3_free(err);
      throw StoreError("sqlite: " + why);
    }
  }

  void Begin() override { RunScript("BEGIN IMMEDIATE"); }

 private:
  [[noreturn]] void Fail(const char* what) { throw StoreError(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db_)); }

  sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<Store> OpenSqlite(const std::string& path) { return std::make_unique<SqliteStore>(path); }

}  // namespace Pylonar::CloudService
