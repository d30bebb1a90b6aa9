/*
 * Takes a device through its life: Enrol creates or refreshes its row, Decide lets in or refuses
 * one that waits, and RemoveSpending or Remove takes it away. A removed device keeps its row, with
 * `removed` going from 0 to the time of removal, so reads meant for live devices test removed = 0.
 * Enrol, Decide and RemoveSpending check and write inside one Store::Transact, which the other
 * stores made on the same db_ join. End is the path shared by a refusal and by RemoveSpending, and
 * it also ends what depends on the device.
 */
#include "cloud_service/store_devices.h"

#include "cloud_service/store_accounts.h"
#include "cloud_service/store_invites.h"
#include "cloud_service/store_records.h"
#include "cloud_service/store_rooms.h"
#include "cloud_service/store_web.h"

namespace Pylonar::CloudService {

namespace {

// What every read of devices selects, in the order Device reads it.
constexpr const char* DeviceColumns = "SELECT id, info, approved, deadline, removed, last_seen FROM devices";

// removed is kept as a number because it holds the time of removal, with 0 for a live device.
StoredDevice Device(const Row& r) {
  return {.id = r.Text(0), .info = r.Text(1), .approved = r.Int(2) != 0, .deadline = r.Int(3), .removed = r.Int(4), .lastSeen = r.Int(5)};
}

}  // namespace

// The id breaks ties between devices created at the same time, so the order is stable from call to
// call.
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

// Returns removed devices too. Enrol, Decide and RemoveSpending rely on that to tell a removed
// device from one that never existed.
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

// Three answers: none when the device is missing or removed, false while it is live but not
// approved, true once it is approved.
std::optional<bool> DeviceStore::LiveApproved(const std::string& account, const std::string& id) {
  auto r = FirstRow(db_.Query("SELECT approved FROM devices WHERE account_id = ? AND id = ? AND removed = 0", {account, id}));
  if (!r) return std::nullopt;
  return r->Int(0) != 0;
}

bool DeviceStore::LiveAndApproved(const std::string& account, const std::string& id) {
  return !db_.Query("SELECT 1 FROM devices WHERE account_id = ? AND id = ? AND approved <> 0 AND removed = 0", {account, id}).empty();
}

// An aggregate without GROUP BY gives one row even when nothing matches, so n[0] is there; SUM
// would then be null, which COALESCE makes 0. Three live devices with one approved give {3, 1},
// and an account without devices gives {0, 0}.
std::pair<int64_t, int64_t> DeviceStore::Counts(const std::string& account) {
  Rows n = db_.Query("SELECT COUNT(*), COALESCE(SUM(approved), 0) FROM devices WHERE account_id = ? AND removed = 0", {account});
  return {n[0].Int(0), n[0].Int(1)};
}

// On a known id this replaces the secret hash, approval and deadline but leaves created_at and
// removed as they were. It therefore cannot bring a removed device back, and the device keeps its
// place in List.
void DeviceStore::Register(const std::string& account, const std::string& id, const std::string& secretHash, const std::string& info, bool approved,
                           int64_t deadline, int64_t now) {
  db_.Exec(
      "INSERT INTO devices (account_id, id, secret_hash, info, approved, deadline, removed, created_at, last_seen) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?) "
      "ON CONFLICT (account_id, id) DO UPDATE SET secret_hash = excluded.secret_hash, info = excluded.info, approved = excluded.approved, "
      "deadline = excluded.deadline, last_seen = excluded.last_seen",
      {account, id, secretHash, info, int64_t{approved}, deadline, now, now});
}

// Leaves the secret hash and the deadline untouched, unlike Register.
void DeviceStore::Update(const std::string& account, const std::string& id, const std::string& info, bool approved, int64_t now) {
  db_.Exec("UPDATE devices SET info = ?, approved = ?, last_seen = ? WHERE account_id = ? AND id = ?", {info, int64_t{approved}, now, account, id});
}

Enrolled DeviceStore::Enrol(const Enrolment& e) {
  Enrolled out;
  db_.Transact([&] {
    const std::optional<StoredDevice> have = Find(e.account, e.id);
    // Register and Update would leave `removed` set, so going on would refresh and bind a session
    // to a device that stays removed.
    if (have && have->removed != 0) {
      out.refusal = DeviceRefusal::Removed;
      return;
    }
    // An approved device proves itself with its secret; the account's token alone does not
    // take it over.
    if (have && e.caller.empty() && have->approved) {
      // A device that still waits passes this test without a caller, and Register then replaces
      // its secret hash.
      out.refusal = DeviceRefusal::Exists;
      return;
    }
    // A known device keeps its approval and its deadline, so enrolling again does not lengthen the
    // wait.
    out.approved = have && have->approved;
    out.deadline = have ? have->deadline : 0;
    if (!have) {
      // Only a new id is held to the limit, as a known one adds no live device. With a limit of
      // 10, nine live devices let this one in and ten refuse it.
      const auto [live, approvedOnes] = Counts(e.account);
      if (live >= e.deviceLimit) {
        out.refusal = DeviceRefusal::TooMany;
        return;
      }
      out.approved = approvedOnes == 0;  // the account's first device
    }
    // The phone's approval lets one device in: it is used up by the statement that checks it
    // is still there as read.
    if (!out.approved && e.claim && RecordStore(db_).Swap(e.account, e.claimName, e.claim, std::nullopt, e.now))
      out.approved = out.paired = true;
    // Set once, when the wait begins: with now = 1000 and a window of 600000 the deadline is
    // 601000, and enrolling again at 5000 still finds 601000.
    if (!out.approved && out.deadline == 0) out.deadline = e.now + e.approvalWindowMs;
    // Without a caller the secret hash must be stored anew, even for a known device; with one, a
    // known device keeps its hash through Update.
    out.fresh = !have || e.caller.empty();
    if (out.fresh) {
      Register(e.account, e.id, e.secretHash, e.info, out.approved, out.deadline, e.now);
    } else {
      Update(e.account, e.id, e.info, out.approved, e.now);
    }
    // Part of the same transaction, so a registered device is never left without its session
    // bound; End later finds the session by this device id. The refusals above return before it.
    AccountStore(db_).BindSession(e.session, e.id);
  });
  return out;
}

// `where` is appended to the statement, so it must begin with " AND", and its placeholders take
// `extra` in order after now, account and id. `now` must not be 0, which would mark the device as
// live. `ended` is filled only when the device was removed.
bool DeviceStore::End(const std::string& account, const std::string& id, int64_t now, const std::string& where,
                      const Params& extra, EndedDevice& ended) {
  bool removed = false;
  db_.Transact([&] {
    Params params{now, account, id};
    params.insert(params.end(), extra.begin(), extra.end());
    // The row count is the check itself: a device that is gone, already removed or outside `where`
    // changes no row, and nothing that hangs on it is touched.
    if (db_.Exec("UPDATE devices SET removed = ?, approved = 0 WHERE account_id = ? AND id = ? AND removed = 0" + where,
                 params) != 1)
      return;
    removed = true;
    db_.Exec("DELETE FROM device_records WHERE account_id = ? AND device_id = ?", {account, id});
    AccountStore(db_).EndSessionsOfDevice(account, id);
    ended.invites = InviteStore(db_).EndOfDevice(account, id, now);
    ended.rooms = RoomStore(db_).EndOfHelper(account, id, now);
    WebStore(db_).EndWithDevice(account, id);
  });
  return removed;
}

// The deadline itself still counts: with a deadline of 601000, a decision at 601000 is made and
// one at 601001 is not. Refusing goes through End, so the device is removed along with its
// sessions.
DeviceChange DeviceStore::Decide(const std::string& account, const std::string& id, bool allow, int64_t now) {
  DeviceChange out;
  db_.Transact([&] {
    // The device must still wait, and may still be let in, when the decision is written.
    const bool made =
        allow
            ? db_.Exec(
                  "UPDATE devices SET approved = 1, deadline = 0 WHERE account_id = ? AND id = ? AND approved = 0 AND "
                  "removed = 0 AND deadline >= ?",
                  {account, id, now}) == 1
            : End(account, id, now, " AND approved = 0 AND deadline >= ?", {now}, out.ended);
    // Decided covers whatever still has a row: approved, removed or past its deadline. NotFound
    // means there is no row at all.
    if (!made) out.refusal = Find(account, id) ? DeviceRefusal::Decided : DeviceRefusal::NotFound;
  });
  return out;
}

// `approved` is the state the caller saw, and the removal goes ahead only if it still holds.
// `spend`, when given, must swap a record from the body that was read to a new one in the same
// transaction.
DeviceChange DeviceStore::RemoveSpending(const std::string& account, const std::string& id, int64_t now, bool approved,
                                         const std::optional<RecordSwap>& spend) {
  // A count that changed since it was read rolls back the removal made before it.
  struct Raced {};
  DeviceChange out;
  try {
    db_.Transact([&] {
      if (!End(account, id, now, " AND approved = ?", {int64_t{approved}}, out.ended)) {
        const std::optional<StoredDevice> d = Find(account, id);
        // A device that is still live failed on its approval, which changed since the caller read
        // it.
        out.refusal = !d || d->removed != 0 ? DeviceRefusal::NotFound : DeviceRefusal::Changed;
        return;
      }
      // A plain return would commit the removal; only an exception makes Transact undo what End
      // wrote.
      if (spend && !RecordStore(db_).Swap(account, spend->name, spend->was, spend->body, now)) throw Raced{};
    });
  } catch (const Raced&) {
    // Built afresh because out.ended already lists invites and rooms whose ending was rolled back.
    return {.refusal = DeviceRefusal::Changed, .ended = {}};
  }
  return out;
}

// Touches only the device's row and its records; its sessions, invites and rooms are not ended
// here, as they are in End.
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
