// What PostgreSQL does its own way (store_dialect.h): erasing by vacuuming the tables, a backup
// by pg_dump and its restore by pg_restore in one transaction, no file to hold (a restore sees
// the instances' listening connections instead), and no callers' change count of its own (the
// listening connections hear of the changes).
#include "cloud_service/store_dialect.h"
#include "cloud_service/store_feed.h"
#include "platform/process.h"

namespace Pylonar::CloudService {
namespace {

class Postgres final : public Dialect {
 public:
  std::string ByteLength(std::string_view column) const override { return "OCTET_LENGTH(" + std::string(column) + ")"; }

  // Overwritten rows stay in the tables until they are vacuumed (EraseDeleted).
  void WriteErasing(Store&, const std::function<void()>& write) const override { write(); }

  // VACUUM drops the old row versions from every index's and the visibility's reach, yet their
  // bytes stay in the pages' free space until it is written over: FULL writes each table anew
  // and leaves its old files. It holds the table whole while it runs, so on a connection of its
  // own it waits for that at most a few seconds, and the plain VACUUM runs when it could not
  // have it (the bytes then go as their space is used again).
  void EraseDeleted(Store& db, const std::vector<std::string>& tables) const override {
    std::unique_ptr<Store> own = OpenPostgres(db.Target(), 1);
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
    if (!missed.empty())
      throw StoreError("vacuumed, not written anew: " + missed + "; the erased rows' bytes stay in their free space until used again");
  }

  // The address as the store opened it: a connection string, or a URI with its scheme.
  bool Backup(Store& db, const std::string& file, std::string* why) const override {
    auto r = Sys::RunProcess({"pg_dump", "--format=custom", "--file=" + file, "--dbname=" + db.Target()});
    if (r.exitCode != 0) return *why = "pg_dump failed: " + r.err + r.error, false;
    return true;
  }

  bool Serving(Store& db, DatabaseHold&) const override {
    Rows serving = db.Query("SELECT COUNT(*) FROM pg_stat_activity WHERE starts_with(application_name, ?) AND datname = current_database()",
                            {std::string(FeedListenerPrefix)});
    return !serving.empty() && serving[0].Int(0) > 0;
  }

  bool HoldForServing(Store&, DatabaseHold&, std::string*) const override { return true; }

  // In one transaction: a restore that fails leaves the database as it was.
  bool Restore(const std::string& target, const std::string& file, std::string* why) const override {
    auto r = Sys::RunProcess(
        {"pg_restore", "--clean", "--if-exists", "--no-owner", "--single-transaction", "--exit-on-error", "--dbname=" + target, file});
    if (r.exitCode != 0) return *why = "pg_restore failed: " + r.err + r.error, false;
    return true;
  }

  bool CountCallerChanges(Store&) const override { return false; }
};

}  // namespace

const Dialect& PostgresDialect() {
  static const Postgres dialect;
  return dialect;
}

}  // namespace Pylonar::CloudService
