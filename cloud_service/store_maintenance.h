// The database's upkeep as the store does it: whether it answers, its backups and the restore
// of one, and the hold a serving instance and a restore keep on it so that neither runs under
// the other. SQLite's backup is a database file made while the service runs and its restore a
// checked copy put in place of the file; PostgreSQL's are pg_dump's archive and pg_restore in
// one transaction (each back end's way is in its dialect, store_dialect.h).
#pragma once

#include <string>
#include <vector>

#include "cloud_service/store.h"
#include "platform/unique_fd.h"

namespace Pylonar::CloudService {

// The database file held with a lock (SQLite) for as long as this lives: shared by a serving
// instance, whole by a restore. Held by none on PostgreSQL, which sees the instances'
// listening connections instead.
class DatabaseHold {
 public:
  DatabaseHold() = default;
  DatabaseHold(const DatabaseHold&) = delete;
  DatabaseHold& operator=(const DatabaseHold&) = delete;
  bool Held() const { return fd_.valid(); }
  // Opens `file` and locks it, `whole` or shared, without waiting; false when another holds it
  // so that it cannot be. A file that does not open is not held.
  bool Lock(const std::string& file, bool whole);

 private:
  Sys::UniqueFd fd_;
};

class MaintenanceStore {
 public:
  explicit MaintenanceStore(Store& db) : db_(db) {}

  // Runs one statement; throws StoreError when the database does not answer.
  void Ping();
  // Whether the database holds an account; false when it has no schema yet.
  bool HoldsAccounts();
  // Writes a consistent copy of the database to `file` (new or empty), readable by the service's
  // user alone, while the service runs; false with why, or throws StoreError.
  bool Backup(const std::string& file, std::string* why);
  // Whether an instance of the service serves on the database now: with SQLite the file is
  // then held whole by `hold`, so that none starts until the hold ends.
  bool Serving(DatabaseHold& hold);
  // Holds the database for this serving instance, so that a restore refuses to run meanwhile;
  // false with why while a restore holds it.
  bool HoldForServing(DatabaseHold& hold, std::string* why);
  // Once rows of the tables that held a person's texts were deleted and committed: what they
  // held leaves the database's files too. SQLite's writer zeroes what it deletes or overwrites
  // (secure_delete), and here its write-ahead log is checkpointed and emptied; PostgreSQL's
  // tables are vacuumed, which drops their old row versions. Run outside a transaction.
  void EraseDeleted(const std::vector<std::string>& tables);

 private:
  Store& db_;
};

// Puts the backup `file` in place of the database `url` names, with no store open on it: the
// database is as it was when the restore fails. False with why.
bool RestoreStore(const std::string& url, const std::string& file, std::string* why);

}  // namespace Pylonar::CloudService
