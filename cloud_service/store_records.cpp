/*
 * Stores named text bodies per account and per device, along with reports, usage days and unlock
 * requests. Plain puts overwrite, while the Swap family writes only if the body is still the one
 * the caller read, and reports through the changed row count whether it did. The variants ending
 * in While first check other account records through Still, in the same transaction as the write.
 * ResetKey and EndWipe change several records together, so that no reader sees half of the change.
 */
#include "cloud_service/store_records.h"

#include "cloud_service/store_dialect.h"

namespace Pylonar::CloudService {

namespace {

// The first cell of the first row, when there is one.
std::optional<std::string> FirstText(Rows rows) {
  std::optional<Row> row = FirstRow(std::move(rows));
  if (!row) return std::nullopt;
  return row->Text(0);
}

}  // namespace

std::optional<std::string> RecordStore::Get(const std::string& account, const std::string& name) {
  return FirstText(db_.Query("SELECT body FROM account_records WHERE account_id = ? AND name = ?", {account, name}));
}

void RecordStore::Put(const std::string& account, const std::string& name, const std::string& body, int64_t now) {
  db_.Exec(
      "INSERT INTO account_records (account_id, name, body, updated_at) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (account_id, name) DO UPDATE SET body = excluded.body, updated_at = excluded.updated_at",
      {account, name, body, now});
}

// An existing record stays as it is, its time included, and the caller is not told which of the
// two happened.
void RecordStore::PutIfNone(const std::string& account, const std::string& name, const std::string& body, int64_t now) {
  db_.Exec("INSERT INTO account_records (account_id, name, body, updated_at) VALUES (?, ?, ?, ?) ON CONFLICT (account_id, name) DO NOTHING",
           {account, name, body, now});
}

// The dialect decides what surrounds the write. PostgreSQL's just runs it, since overwritten rows
// stay in its tables until EraseDeleted vacuums them.
void RecordStore::PutErasing(const std::string& account, const std::string& name, const std::string& body, int64_t now) {
  db_.dialect().WriteErasing(db_, [&] { Put(account, name, body, now); });
}

// An absent optional stands for no record, in `was` as in `body`, so one call can create, replace,
// delete or merely check. The comparison is by content: a body that was changed and then changed
// back still counts as unchanged.
bool RecordStore::Swap(const std::string& account, const std::string& name, const std::optional<std::string>& was,
                       const std::optional<std::string>& body, int64_t now) {
  // Nothing is to be written here; the swap succeeds if there is indeed no record.
  if (!was && !body) return !Get(account, name);
  if (!was)
    return db_.Exec(
               "INSERT INTO account_records (account_id, name, body, updated_at) VALUES (?, ?, ?, ?) ON CONFLICT "
               "(account_id, name) DO NOTHING",
               {account, name, *body, now}) == 1;
  if (!body)
    return db_.Exec("DELETE FROM account_records WHERE account_id = ? AND name = ? AND body = ?",
                    {account, name, *was}) == 1;
  // The old body in the WHERE makes check and write one step. Of two callers that both read "a"
  // and write different bodies, the second matches no row and gets false.
  return db_.Exec("UPDATE account_records SET body = ?, updated_at = ? WHERE account_id = ? AND name = ? AND body = ?",
                  {*body, now, account, name, *was}) == 1;
}

bool RecordStore::SwapErasing(const std::string& account, const std::string& name,
                              const std::optional<std::string>& was, const std::optional<std::string>& body,
                              int64_t now) {
  bool written = false;
  db_.dialect().WriteErasing(db_, [&] { written = Swap(account, name, was, body, now); });
  return written;
}

bool RecordStore::SwapWhile(const std::string& account, const RecordSwap& change, const std::vector<RecordRead>& reads,
                            int64_t now) {
  bool written = false;
  // Still has to come first: it holds the rows it checks until the commit, so they cannot change
  // between the check and the swap. When it fails, Swap is not run at all.
  db_.Transact([&] { written = Still(account, reads) && Swap(account, change.name, change.was, change.body, now); });
  return written;
}

bool RecordStore::Still(const std::string& account, const std::string& name, const std::optional<std::string>& was) {
  // A write to the row that changes nothing holds it (PostgreSQL locks it until the commit;
  // SQLite's one writer runs one transaction at a time anyway).
  db_.Exec("UPDATE account_records SET updated_at = updated_at WHERE account_id = ? AND name = ?", {account, name});
  // Both sides are optionals, so an absent record equals an absent `was`, but a record with an
  // empty body does not.
  return Get(account, name) == was;
}

// The rows stay held only as long as the surrounding transaction, so this is called inside one. An
// empty list passes, and the first mismatch ends the check.
bool RecordStore::Still(const std::string& account, const std::vector<RecordRead>& reads) {
  for (const RecordRead& r : reads)
    if (!Still(account, r.name, r.was)) return false;
  return true;
}

void RecordStore::Drop(const std::string& account, const std::string& name) {
  db_.Exec("DELETE FROM account_records WHERE account_id = ? AND name = ?", {account, name});
}

void RecordStore::ResetKey(const std::string& account, const std::string& e2e, int64_t now) {
  db_.Transact([&] {
    Put(account, "e2e", e2e, now);
    Drop(account, "wipe");
    DropOfDevices(account, "box");
  });
}

// Ends the wipe only if its record still has the body the caller knows. If "A" has been replaced
// by "B", a call with "A" deletes nothing, leaves the "e2e" and "box" records alone and returns
// false.
bool RecordStore::EndWipe(const std::string& account, const std::string& wipe) {
  bool ended = false;
  db_.Transact([&] {
    if (db_.Exec("DELETE FROM account_records WHERE account_id = ? AND name = 'wipe' AND body = ?", {account, wipe}) !=
        1)
      return;
    ended = true;
    Drop(account, "e2e");
    DropOfDevices(account, "box");
  });
  return ended;
}

std::vector<NamedRecord> RecordStore::Named(const std::string& name) {
  return ReadEach(db_.Query("SELECT account_id, body FROM account_records WHERE name = ?", {name}),
                  [](const Row& r) { return NamedRecord{.account = r.Text(0), .body = r.Text(1)}; });
}

std::optional<std::string> RecordStore::GetOfDevice(const std::string& account, const std::string& device, const std::string& name) {
  return FirstText(db_.Query("SELECT body FROM device_records WHERE account_id = ? AND device_id = ? AND name = ?", {account, device, name}));
}

void RecordStore::PutOfDevice(const std::string& account, const std::string& device, const std::string& name, const std::string& body, int64_t now) {
  db_.Exec(
      "INSERT INTO device_records (account_id, device_id, name, body, updated_at) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT (account_id, device_id, name) DO UPDATE SET body = excluded.body, updated_at = excluded.updated_at",
      {account, device, name, body, now});
}

// Works as Swap does for account records, but `body` is required, so this cannot delete.
bool RecordStore::SwapOfDevice(const std::string& account, const std::string& device, const std::string& name,
                               const std::optional<std::string>& was, const std::string& body, int64_t now) {
  if (!was)
    return db_.Exec(
               "INSERT INTO device_records (account_id, device_id, name, body, updated_at) VALUES (?, ?, ?, ?, ?) "
               "ON CONFLICT (account_id, device_id, name) DO NOTHING",
               {account, device, name, body, now}) == 1;
  return db_.Exec(
             "UPDATE device_records SET body = ?, updated_at = ? "
             "WHERE account_id = ? AND device_id = ? AND name = ? AND body = ?",
             {body, now, account, device, name, *was}) == 1;
}

// The condition is on a record of the account, the write on one of the device. Both share a
// transaction, so the device's record is not written on the strength of an account record that has
// since changed.
bool RecordStore::PutOfDeviceWhile(const std::string& account, const std::string& device, const std::string& name,
                                   const std::string& body, const RecordRead& read, int64_t now) {
  bool written = false;
  db_.Transact([&] {
    if (!Still(account, read.name, read.was)) return;
    PutOfDevice(account, device, name, body, now);
    written = true;
  });
  return written;
}

void RecordStore::DropOfDevice(const std::string& account, const std::string& device, const std::string& name) {
  db_.Exec("DELETE FROM device_records WHERE account_id = ? AND device_id = ? AND name = ?", {account, device, name});
}

// Goes by account and name without looking at `devices`, so the records of removed devices go too.
void RecordStore::DropOfDevices(const std::string& account, const std::string& name) {
  db_.Exec("DELETE FROM device_records WHERE account_id = ? AND name = ?", {account, name});
}

// The join leaves out links whose device is removed or has no row in `devices`, though their
// records may still exist.
std::vector<DeviceLink> RecordStore::Links(const std::string& account) {
  return ReadEach(db_.Query("SELECT r.device_id, r.body, r.updated_at FROM device_records r JOIN devices d ON d.account_id = r.account_id AND "
                            "d.id = r.device_id WHERE r.account_id = ? AND r.name = 'link' AND d.removed = 0 ORDER BY r.device_id",
                            {account}),
                  [](const Row& r) { return DeviceLink{.device = r.Text(0), .body = r.Text(1), .updatedAt = r.Int(2)}; });
}

void RecordStore::AddBlockedReport(const std::string& account, const std::string& device, int64_t at, const std::string& body) {
  db_.Exec("INSERT INTO blocked_reports (account_id, device_id, at, body) VALUES (?, ?, ?, ?)", {account, device, at, body});
}

// A later report for the same day replaces the earlier body; nothing is added up.
void RecordStore::PutUsageDay(const std::string& account, const std::string& device, const std::string& day, const std::string& body) {
  db_.Exec(
      "INSERT INTO usage_days (account_id, device_id, day, body) VALUES (?, ?, ?, ?) ON CONFLICT (account_id, device_id, day) DO UPDATE SET body = "
      "excluded.body",
      {account, device, day, body});
}

void RecordStore::AddUnlockRequest(const std::string& id, const std::string& account, const std::string& device, const std::string& body,
                                   int64_t expiresAt) {
  db_.Exec("INSERT INTO unlock_requests (id, account_id, device_id, body, answer, expires_at) VALUES (?, ?, ?, ?, NULL, ?)",
           {id, account, device, body, expiresAt});
}

// Expiry is not checked here: an expired request is still returned, with its time for the caller
// to judge. An id under another account or device gives nothing.
std::optional<UnlockState> RecordStore::UnlockRequest(const std::string& id, const std::string& account, const std::string& device) {
  return ReadFirst(db_.Query("SELECT answer, expires_at FROM unlock_requests WHERE id = ? AND account_id = ? AND device_id = ?", {id, account, device}),
                   [](const Row& r) { return UnlockState{.answer = r.MaybeText(0), .expiresAt = r.Int(1)}; });
}

bool RecordStore::AnswerUnlockRequest(const std::string& id, const std::string& account, const std::string& answer, int64_t now) {
  // The first answer stands, because a second finds `answer` no longer NULL and changes no row.
  // The last moment still counts: a request that expires at 100 can be answered at 100 but not at
  // 101.
  return db_.Exec("UPDATE unlock_requests SET answer = ? WHERE id = ? AND account_id = ? AND answer IS NULL AND expires_at >= ?",
                  {answer, id, account, now}) != 0;
}

}  // namespace Pylonar::CloudService
