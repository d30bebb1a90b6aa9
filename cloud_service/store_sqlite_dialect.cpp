// What SQLite does its own way (store_dialect.h): a blob's length, erasing through
// secure_delete and the log's checkpoint, a backup made by VACUUM INTO and restored as a checked
// copy of the file, the file's lock that a serving instance and a restore hold, and the callers'
// change count kept by triggers.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "cloud_service/store_dialect.h"
#include "platform/unique_fd.h"

namespace Pylonar::CloudService {
namespace {

// The count of the changes to accounts, their sessions and their devices (a device's last-seen
// time aside), kept by triggers whatever connection makes them: the service, the command line,
// another program on the file. The same text at every start.
constexpr const char* CountedCallerChanges[] = {
    "CREATE TABLE IF NOT EXISTS caller_changes (n BIGINT NOT NULL)",
    "INSERT INTO caller_changes (n) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM caller_changes)",
    "CREATE TRIGGER IF NOT EXISTS caller_changes_accounts_u AFTER UPDATE ON accounts BEGIN UPDATE caller_changes SET n = n + 1; END",
    "CREATE TRIGGER IF NOT EXISTS caller_changes_accounts_d AFTER DELETE ON accounts BEGIN UPDATE caller_changes SET n = n + 1; END",
    "CREATE TRIGGER IF NOT EXISTS caller_changes_sessions_u AFTER UPDATE ON sessions BEGIN UPDATE caller_changes SET n = n + 1; END",
    "CREATE TRIGGER IF NOT EXISTS caller_changes_sessions_d AFTER DELETE ON sessions BEGIN UPDATE caller_changes SET n = n + 1; END",
    ("CREATE TRIGGER IF NOT EXISTS caller_changes_devices_u AFTER UPDATE OF account_id, secret_hash, approved, removed ON devices "
     "BEGIN UPDATE caller_changes SET n = n + 1; END"),
    "CREATE TRIGGER IF NOT EXISTS caller_changes_devices_d AFTER DELETE ON devices BEGIN UPDATE caller_changes SET n = n + 1; END",
    "CREATE TRIGGER IF NOT EXISTS caller_changes_devices_i AFTER INSERT ON devices BEGIN UPDATE caller_changes SET n = n + 1; END",
};

// Copies the backup `from` (opened read-only) into the new file `to` and checks the copy; false
// with why.
bool CopySqlite(const std::string& from, const std::string& to, std::string* why) {
  sqlite3 *src = nullptr, *dst = nullptr;
  bool ok = sqlite3_open_v2(from.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_open_v2(to.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
    ok = b && sqlite3_backup_step(b, -1) == SQLITE_DONE;
    if (b) sqlite3_backup_finish(b);
  }
  if (!ok) *why = sqlite3_errmsg(dst ? dst : src);
  // The copy is whole and is a database of this service.
  auto one = [&](const char* sql, std::string* got) {
    sqlite3_stmt* st = nullptr;
    bool row = sqlite3_prepare_v2(dst, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW;
    if (const unsigned char* t = row ? sqlite3_column_text(st, 0) : nullptr; t && got) *got = reinterpret_cast<const char*>(t);
    sqlite3_finalize(st);
    return row;
  };
  std::string check;
  if (ok && (!one("PRAGMA integrity_check", &check) || check != "ok")) ok = false, *why = "the copy is damaged (" + check + ")";
  if (ok && !one("SELECT COUNT(*) FROM accounts", nullptr)) ok = false, *why = "it is not a database of this service";
  sqlite3_close(src);
  sqlite3_close(dst);
  return ok;
}

// Checkpoints the write-ahead log and empties it; false when it could not empty it. Readers in
// the middle of a read hold the log's older pages: the checkpoint waits for them (the busy
// time-out).
bool Checkpoint(Store& db) {
  Rows r = db.Query("PRAGMA wal_checkpoint(TRUNCATE)");
  return r.empty() || r[0].Int(0) == 0;
}

class Sqlite final : public Dialect {
 public:
  std::string ByteLength(std::string_view column) const override { return "LENGTH(CAST(" + std::string(column) + " AS BLOB))"; }

  void WriteErasing(Store& db, const std::function<void()>& write) const override {
    db.Exec("PRAGMA secure_delete = ON");
    write();
    Checkpoint(db);
  }

  // The writer zeroes what it deletes or overwrites (secure_delete): what is left is in the log.
  void EraseDeleted(Store& db, const std::vector<std::string>&) const override {
    if (!Checkpoint(db)) throw StoreError("the write-ahead log is still in use and keeps erased texts until its next checkpoint");
  }

  // A consistent copy while the service runs, as much the service user's alone as the database
  // (the copy must be new or empty: an empty file made here is).
  bool Backup(Store& db, const std::string& file, std::string*) const override {
    Sys::UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)).reset();
    db.Exec("VACUUM INTO ?", {file});
    return true;
  }

  // The service holds the file with a shared lock; the restore holds it whole until done.
  bool Serving(Store& db, DatabaseHold& hold) const override {
    if (hold.Held()) return false;
    return !hold.Lock(db.Target(), true);
  }

  bool HoldForServing(Store& db, DatabaseHold& hold, std::string* why) const override {
    if (hold.Held()) return true;
    if (!hold.Lock(db.Target(), false)) return *why = "a restore of " + db.Target() + " is under way", false;
    return true;
  }

  bool Restore(const std::string& target, const std::string& file, std::string* why) const override {
    std::error_code ec;
    const std::string copy = target + ".restoring";
    std::filesystem::remove(copy, ec);
    std::string failed;
    if (!CopySqlite(file, copy, &failed)) {
      std::filesystem::remove(copy, ec);
      return *why = "cannot restore " + file + ": " + failed, false;
    }
    // The log of the database replaced must not be read into the copy.
    for (const char* side : {"-wal", "-shm", "-journal"}) std::filesystem::remove(target + side, ec);
    std::filesystem::rename(copy, target);
    return true;
  }

  bool CountCallerChanges(Store& db) const override {
    db.Transact([&] {
      for (const char* sql : CountedCallerChanges) db.Exec(sql);
    });
    return true;
  }
};

}  // namespace

const Dialect& SqliteDialect() {
  static const Sqlite dialect;
  return dialect;
}

}  // namespace Pylonar::CloudService
