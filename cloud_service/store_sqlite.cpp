// The embedded back end: one SQLite file in WAL mode with foreign keys on, one writer
// connection and several readers. A commit is on disk (synchronous FULL) before the answer
// that depends on it goes out, but for the fleeting writes, which only reach the log.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <map>

#include "cloud_service/store.h"
#include "cloud_service/store_dialect.h"
#include "platform/unique_fd.h"

namespace Pylonar::CloudService {
namespace {

// Statements kept prepared per connection; the service's statements are a fixed set, so the
// bound only matters against texts built per call.
constexpr size_t MaxPrepared = 256;

class SqliteConnection final : public StoreConnection {
 public:
  SqliteConnection(const std::string& path, bool reader) {
    // The file holds the accounts' data: made for the service's user alone. SQLite gives its
    // journal and shared-memory files the same mode.
    if (!path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0) {
      Sys::UniqueFd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    }
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw StoreError("cannot open " + path + ": " + why);
    }
    sqlite3_busy_timeout(db_, 10000);
    // A reader refuses to write: a statement sent to it by mistake fails instead of writing
    // beside the writer. The writer zeroes what it deletes or overwrites, so that an erased
    // text is in no free space of the file (nor, once checkpointed, of its log).
    RunScript(reader ? "PRAGMA foreign_keys=ON; PRAGMA query_only=ON;"
                     : "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; PRAGMA secure_delete=ON;");
  }
  ~SqliteConnection() override {
    for (auto& [text, st] : prepared_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }

  Rows Run(std::string_view sql, const Params& params, int64_t* changed) override {
    sqlite3_stmt* st = Prepared(sql);
    // A statement kept is reset for its next use; one that is not is finalized.
    struct Done {
      sqlite3_stmt* st;
      bool kept;
      ~Done() {
        if (!kept) {
          sqlite3_finalize(st);
          return;
        }
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
      }
    } done{st, prepared_.find(sql) != prepared_.end()};
    int i = 1;
    for (const Param& p : params) {
      int rc = SQLITE_OK;
      if (std::holds_alternative<std::nullptr_t>(p)) {
        rc = sqlite3_bind_null(st, i);
      } else if (const auto* n = std::get_if<int64_t>(&p)) {
        rc = sqlite3_bind_int64(st, i, *n);
      } else {
        // The parameters outlive the statement's use.
        const std::string& t = std::get<std::string>(p);
        rc = sqlite3_bind_text(st, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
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

  // In WAL mode a commit without the sync is written to the log (it survives the process)
  // and made durable by the next synced commit, which syncs the log up to it.
  void WaitForDisk(bool wait) override {
    if (wait == synced_) return;
    RunScript(wait ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    synced_ = wait;
  }

 private:
  sqlite3_stmt* Prepared(std::string_view sql) {
    if (auto it = prepared_.find(sql); it != prepared_.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      Fail("prepare");
    }
    if (prepared_.size() < MaxPrepared) prepared_.emplace(std::string(sql), st);
    return st;
  }

  [[noreturn]] void Fail(const char* what) { throw StoreError(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db_)); }

  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> prepared_;
  bool synced_ = true;
};

// A database in memory is private to its connection: it has no readers beside the writer.
bool InMemory(const std::string& path) {
  return path == ":memory:" || (path.rfind("file:", 0) == 0 && (path.find(":memory:") != std::string::npos || path.find("mode=memory") != std::string::npos));
}

class SqliteStore final : public Store {
 public:
  SqliteStore(const std::string& path, int connections) : path_(path) {
    SetUp([path](bool reader) { return std::make_unique<SqliteConnection>(path, reader); }, 1, InMemory(path) ? 0 : connections - 1);
  }
  std::string Kind() const override { return "sqlite"; }
  const Dialect& dialect() const override { return SqliteDialect(); }
  bool InProcess() const override { return true; }
  std::string Target() const override { return path_; }

 private:
  const std::string path_;
};

}  // namespace

std::unique_ptr<Store> OpenSqlite(const std::string& path, int connections) { return std::make_unique<SqliteStore>(path, connections); }

}  // namespace Pylonar::CloudService
