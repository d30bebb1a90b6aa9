#include "cloud_service/store_maintenance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

#include "cloud_service/store_dialect.h"

namespace Pylonar::CloudService {

bool DatabaseHold::Lock(const std::string& file, bool whole) {
  Sys::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return true;
  if (::flock(fd.get(), (whole ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) return false;
  fd_ = std::move(fd);
  return true;
}

void MaintenanceStore::Ping() { db_.Query("SELECT 1"); }

void MaintenanceStore::EraseDeleted(const std::vector<std::string>& tables) { db_.dialect().EraseDeleted(db_, tables); }

bool MaintenanceStore::HoldsAccounts() {
  try {
    Rows n = db_.Query("SELECT COUNT(*) FROM accounts");
    return !n.empty() && n[0].Int(0) > 0;
  } catch (const StoreError&) {
    // No schema yet: nothing to lose.
    return false;
  }
}

bool MaintenanceStore::Backup(const std::string& file, std::string* why) { return db_.dialect().Backup(db_, file, why); }

// A service running on the database would lose what it answered after the copy was taken
// (SQLite) or go on with sessions the copy does not have (PostgreSQL).
bool MaintenanceStore::Serving(DatabaseHold& hold) { return db_.dialect().Serving(db_, hold); }

bool MaintenanceStore::HoldForServing(DatabaseHold& hold, std::string* why) { return db_.dialect().HoldForServing(db_, hold, why); }

bool RestoreStore(const std::string& url, const std::string& file, std::string* why) {
  const StoreAddress a = ReadStoreAddress(url);
  return DialectOf(a.kind).Restore(a.target, file, why);
}

}  // namespace Pylonar::CloudService
