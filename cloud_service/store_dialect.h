// What the two back ends do differently, behind one interface: the store's domain classes ask
// the dialect their store carries (Store::dialect()) and name no back end. Each back end's side
// is in a file of its own: store_sqlite_dialect.cpp and store_postgres_dialect.cpp.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_service/store.h"
#include "cloud_service/store_maintenance.h"

namespace Pylonar::CloudService {

class Dialect {
 public:
  virtual ~Dialect() = default;

  // An expression for the length in bytes (not in characters) of the text in `column`.
  virtual std::string ByteLength(std::string_view column) const = 0;
  // Runs `write` (statements of `db`) so that the texts it overwrites leave the database's
  // files too, where the back end keeps overwritten rows in them.
  virtual void WriteErasing(Store& db, const std::function<void()>& write) const = 0;
  // MaintenanceStore::EraseDeleted.
  virtual void EraseDeleted(Store& db, const std::vector<std::string>& tables) const = 0;
  // MaintenanceStore::Backup.
  virtual bool Backup(Store& db, const std::string& file, std::string* why) const = 0;
  // MaintenanceStore::Serving.
  virtual bool Serving(Store& db, DatabaseHold& hold) const = 0;
  // MaintenanceStore::HoldForServing.
  virtual bool HoldForServing(Store& db, DatabaseHold& hold, std::string* why) const = 0;
  // Puts the backup `file` in place of the database at `target` (what StoreAddress names),
  // with no store open on it: the database is as it was when the restore fails. False with why.
  virtual bool Restore(const std::string& target, const std::string& file, std::string* why) const = 0;
  // AccountStore::CountCallerChanges: sets the count up in the database and true, where the
  // back end keeps it so; false where it does not.
  virtual bool CountCallerChanges(Store& db) const = 0;
};

const Dialect& SqliteDialect();
const Dialect& PostgresDialect();
// The dialect of the back end an address names.
const Dialect& DialectOf(StoreAddress::Kind kind);

}  // namespace Pylonar::CloudService
