#include "cloud_service/store_maintenance.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "cloud_service/store_feed.h"
#include "platform/process.h"

namespace Pylonar::CloudService {

namespace {

// Copies the SQLite backup `from` (opened read-only) into the new file `to` and checks the
// copy; false with why.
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

// The database file opened and locked with `how` (without waiting) into `hold`; false when
// another holds it so that it cannot be. A file that does not open is not held.
bool Lock(const std::string& file, int how, int* hold) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  if (::flock(fd, how | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  *hold = fd;
  return true;
}

}  // namespace

DatabaseHold::~DatabaseHold() {
  if (fd_ >= 0) ::close(fd_);
}

void MaintenanceStore::Ping() { db_.Query("SELECT 1"); }

void MaintenanceStore::EraseDeleted(const std::vector<std::string>& tables) {
  if (db_.Kind() == "sqlite") {
    // Readers in the middle of a read hold the log's older pages: the checkpoint waits for
    // them (the busy time-out), and says so when it could not empty the log.
    Rows r = db_.Query("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!r.empty() && r[0].Int(0) != 0) throw StoreError("the write-ahead log is still in use and keeps erased texts until its next checkpoint");
    return;
  }
  // VACUUM drops the old row versions from every index's and the visibility's reach, yet their
  // bytes stay in the pages' free space until it is written over: FULL writes each table anew
  // and leaves its old files. It holds the table whole while it runs, so on a connection of
  // its own it waits for that at most a few seconds, and the plain VACUUM runs when it could
  // not have it (the bytes then go as their space is used again).
  std::unique_ptr<Store> own = OpenPostgres(db_.Target(), 1);
  own->Exec("SET lock_timeout = 5000");
  std::string missed;
  for (const std::string& table : tables) {
    try {
      own->Exec("VACUUM FULL " + table);
    } catch (const StoreError& e) {
      own->Exec("VACUUM " + table);
      missed += (missed.empty() ? "" : "; ") + table + " (" + e.what() + ")";
    }
  }
  if (!missed.empty()) throw StoreError("vacuumed, not written anew: " + missed + "; the erased rows' bytes stay in their free space until used again");
}

bool MaintenanceStore::HoldsAccounts() {
  try {
    Rows n = db_.Query("SELECT COUNT(*) FROM accounts");
    return !n.empty() && n[0].Int(0) > 0;
  } catch (const StoreError&) {
    // No schema yet: nothing to lose.
    return false;
  }
}

bool MaintenanceStore::Backup(const std::string& file, std::string* why) {
  if (db_.Kind() == "sqlite") {
    // A consistent copy while the service runs, as much the service user's alone as the
    // database (the copy must be new or empty: an empty file made here is).
    if (const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
    db_.Exec("VACUUM INTO ?", {file});
    return true;
  }
  // The address as the store opened it: a connection string, or a URI with its scheme.
  auto r = Sys::RunProcess({"pg_dump", "--format=custom", "--file=" + file, "--dbname=" + db_.Target()});
  if (r.exitCode != 0) return *why = "pg_dump failed: " + r.err + r.error, false;
  return true;
}

bool MaintenanceStore::Serving(DatabaseHold& hold) {
  // A service running on the database would lose what it answered after the copy was taken
  // (SQLite) or go on with sessions the copy does not have (PostgreSQL).
  if (db_.Kind() == "postgres") {
    Rows serving = db_.Query("SELECT COUNT(*) FROM pg_stat_activity WHERE starts_with(application_name, ?) AND datname = current_database()",
                             {std::string(FeedListenerPrefix)});
    return !serving.empty() && serving[0].Int(0) > 0;
  }
  // The service holds the file with a shared lock; the restore holds it whole until done.
  if (hold.Held()) return false;
  return !Lock(db_.Target(), LOCK_EX, &hold.fd_);
}

bool MaintenanceStore::HoldForServing(DatabaseHold& hold, std::string* why) {
  if (db_.Kind() != "sqlite" || hold.Held()) return true;
  if (!Lock(db_.Target(), LOCK_SH, &hold.fd_)) return *why = "a restore of " + db_.Target() + " is under way", false;
  return true;
}

bool RestoreStore(const std::string& url, const std::string& file, std::string* why) {
  const StoreAddress a = ReadStoreAddress(url);
  std::error_code ec;
  if (a.kind == StoreAddress::Kind::Sqlite) {
    const std::string copy = a.target + ".restoring";
    std::filesystem::remove(copy, ec);
    std::string failed;
    if (!CopySqlite(file, copy, &failed)) {
      std::filesystem::remove(copy, ec);
      return *why = "cannot restore " + file + ": " + failed, false;
    }
    // The log of the database replaced must not be read into the copy.
    for (const char* side : {"-wal", "-shm", "-journal"}) std::filesystem::remove(a.target + side, ec);
    std::filesystem::rename(copy, a.target);
    return true;
  }
  // In one transaction: a restore that fails leaves the database as it was.
  auto r = Sys::RunProcess(
      {"pg_restore", "--clean", "--if-exists", "--no-owner", "--single-transaction", "--exit-on-error", "--dbname=" + a.target, file});
  if (r.exitCode != 0) return *why = "pg_restore failed: " + r.err + r.error, false;
  return true;
}

}  // namespace Pylonar::CloudService
