#include "cloud_service/store_devices.h"

namespace Pylonar::CloudService {

namespace {

// What every read of devices selects, in the order Device reads it.
constexpr const char* DeviceColumns = "SELECT id, info, approved, deadline, removed, last_seen FROM devices";

StoredDevice Device(const Row& r) {
  return {.id = r.Text(0), .info = r.Text(1), .approved = r.Int(2) != 0, .deadline = r.Int(3), .removed = r.Int(4), .lastSeen = r.Int(5)};
}

}  // namespace

std::vector<StoredDevice> DeviceStore::List(const std::string& account) {
  return ReadEach(db_.Query(std::string(DeviceColumns) + " WHERE account_id = ? AND removed = 0 ORDER BY created_at, id", {account}), Device);
}

std::vector<StoredDevice> DeviceStore::ListApproved(const std::string& account) {
  return ReadEach(db_.Query(std::string(DeviceColumns) + " WHERE account_id = ? AND approved <> 0 AND removed = 0 ORDER BY created_at, id", {account}), Device);
}

std::vector<StoredDevice> DeviceStore::Approved(const std::string& account) {
  return ReadEach(db_.Query(std::string(DeviceColumns) + " WHERE account_id = ? AND removed = 0 AND approved = 1", {account}), Device);
}

std::vector<StoredDevice> DeviceStore::Others(const std::string& account, const std::string& except) {
  return ReadEach(db_.Query(std::string(DeviceColumns) + " WHERE account_id = ? AND removed = 0 AND id <> ?", {account, except}), Device);
}

std::optional<StoredDevice> DeviceStore::Find(const std::string& account, const std::string& id) {
  return ReadFirst(db_.Query(std::string(DeviceColumns) + " WHERE account_id = ? AND id = ?", {account, id}), Device);
}

std::optional<std::string> DeviceStore::Info(const std::string& account, const std::string& id) {
  auto r = FirstRow(db_.Query("SELECT info FROM devices WHERE account_id = ? AND id = ?", {account, id}));
  if (!r) return std::nullopt;
  return r->Text(0);
}

std::optional<std::string> DeviceStore::LiveInfo(const std::string& account, const std::string& id) {
  auto r = FirstRow(db_.Query("SELECT info FROM devices WHERE account_id = ? AND id = ? AND removed = 0", {account, id}));
  if (!r) return std::nullopt;
  return r->Text(0);
}

bool DeviceStore::Live(const std::string& account, const std::string& id) {
  return !db_.Query("SELECT 1 FROM devices WHERE account_id = ? AND id = ? AND removed = 0", {account, id}).empty();
}

std::optional<bool> DeviceStore::LiveApproved(const std::string& account, const std::string& id) {
  auto r = FirstRow(db_.Query("SELECT approved FROM devices WHERE account_id = ? AND id = ? AND removed = 0", {account, id}));
  if (!r) return std::nullopt;
  return r->Int(0) != 0;
}

bool DeviceStore::LiveAndApproved(const std::string& account, const std::string& id) {
  return !db_.Query("SELECT 1 FROM devices WHERE account_id = ? AND id = ? AND approved <> 0 AND removed = 0", {account, id}).empty();
}

std::pair<int64_t, int64_t> DeviceStore::Counts(const std::string& account) {
  Rows n = db_.Query("SELECT COUNT(*), COALESCE(SUM(approved), 0) FROM devices WHERE account_id = ? AND removed = 0", {account});
  return {n[0].Int(0), n[0].Int(1)};
}

void DeviceStore::Register(const std::string& account, const std::string& id, const std::string& secretHash, const std::string& info, bool approved,
                           int64_t deadline, int64_t now) {
  db_.Exec(
      "INSERT INTO devices (account_id, id, secret_hash, info, approved, deadline, removed, created_at, last_seen) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?) "
      "ON CONFLICT (account_id, id) DO UPDATE SET secret_hash = excluded.secret_hash, info = excluded.info, approved = excluded.approved, "
      "deadline = excluded.deadline, last_seen = excluded.last_seen",
      {account, id, secretHash, info, int64_t{approved}, deadline, now, now});
}

void DeviceStore::Update(const std::string& account, const std::string& id, const std::string& info, bool approved, int64_t now) {
  db_.Exec("UPDATE devices SET info = ?, approved = ?, last_seen = ? WHERE account_id = ? AND id = ?", {info, int64_t{approved}, now, account, id});
}

void DeviceStore::Approve(const std::string& account, const std::string& id) {
  db_.Exec("UPDATE devices SET approved = 1, deadline = 0 WHERE account_id = ? AND id = ? AND approved = 0", {account, id});
}

void DeviceStore::Remove(const std::string& account, const std::string& id, int64_t now) {
  db_.Exec("UPDATE devices SET removed = ?, approved = 0 WHERE account_id = ? AND id = ?", {now, account, id});
  db_.Exec("DELETE FROM device_records WHERE account_id = ? AND device_id = ?", {account, id});
}

// Not a change to what the callers' check reads (Store::CallerChanges): the statement's text
// is the one the store tells apart.
void DeviceStore::Seen(const std::string& account, const std::string& id, int64_t now) {
  db_.Exec("UPDATE devices SET last_seen = ? WHERE account_id = ? AND id = ?", {now, account, id});
}

}  // namespace Pylonar::CloudService
