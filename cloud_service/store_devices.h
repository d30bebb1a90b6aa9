// The devices of the accounts as the store keeps them: each with its secret's hash, the info
// it registered with (a JSON text), whether it is approved and until when it may be, when it
// was last seen, and when it was removed (the row stays, so that the id is not used again).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud_service/store.h"
#include "cloud_service/store_records.h"

namespace Pylonar::CloudService {

// A device of an account as the store keeps it.
struct StoredDevice {
  std::string id, info;  // info: the JSON text it registered with
  bool approved = false;
  int64_t deadline = 0;  // until when it may be approved, while it waits
  int64_t removed = 0;   // when it was removed; 0 while it is not
  int64_t lastSeen = 0;
};

// A device's registration as its request asks it.
struct Enrolment {
  std::string account, id;
  std::string caller;      // the device the request proved itself as; empty for the account's token alone
  std::string session;     // the sign-in session the device registers with
  std::string secretHash;  // of the secret a device registered anew gets
  std::string info;        // the JSON text it registers with
  // The phone's QR approval that came with it (the account record's name) and its text as read
  // while it still held; none when none came or it no longer held.
  std::string claimName;
  std::optional<std::string> claim;
  int64_t deviceLimit = 0, approvalWindowMs = 0, now = 0;
};

// What kept a registration or a decision on a device from being made (None: it was made).
enum class DeviceRefusal {
  None,
  NotFound,  // no such device (or, for a removal, one removed already)
  Removed,   // a registration of a removed device
  Exists,    // an approved device registered with the account's token alone
  TooMany,   // a new device past the account's limit
  Decided,   // a decision on a device approved, removed or past its time
  Changed,   // what the caller read for the change (the device, the count it spends) changed since
};

struct Enrolled {
  DeviceRefusal refusal = DeviceRefusal::None;
  bool approved = false;
  bool paired = false;  // let in by the phone's approval
  bool fresh = false;   // registered anew, with the new secret
  int64_t deadline = 0;
};

// What ended with a removed device: its friend invites and the support rooms it helped in.
struct EndedDevice {
  std::vector<std::string> invites, rooms;
};

struct DeviceChange {
  DeviceRefusal refusal = DeviceRefusal::None;
  EndedDevice ended;  // of a device removed
};

class DeviceStore {
 public:
  explicit DeviceStore(Store& db) : db_(db) {}

  // The account's devices that are not removed, oldest first.
  std::vector<StoredDevice> List(const std::string& account);
  // The account's approved devices that are not removed, oldest first.
  std::vector<StoredDevice> ListApproved(const std::string& account);
  // The approved devices that are not removed, in no order.
  std::vector<StoredDevice> Approved(const std::string& account);
  // The devices that are not removed but `except`, in no order.
  std::vector<StoredDevice> Others(const std::string& account, const std::string& except);

  // The device, removed or not.
  std::optional<StoredDevice> Find(const std::string& account, const std::string& id);
  // The device's info, when it is one of the account's, removed or not.
  std::optional<std::string> Info(const std::string& account, const std::string& id);
  // The device's info, when it is one of the account's and not removed.
  std::optional<std::string> LiveInfo(const std::string& account, const std::string& id);
  // Whether the device is one of the account's and not removed.
  bool Live(const std::string& account, const std::string& id);
  // Whether it is also approved, when it is one of the account's and not removed.
  std::optional<bool> LiveApproved(const std::string& account, const std::string& id);
  // Whether the device is one of the account's, approved and not removed.
  bool LiveAndApproved(const std::string& account, const std::string& id);
  // The account's devices that are not removed, and how many of them are approved.
  std::pair<int64_t, int64_t> Counts(const std::string& account);

  // Registers the device with what it is let in by (the account's first device is; a later one
  // waits for a decision unless the phone's approval came with it, which is used up), binds
  // the session to it; checked and written in one transaction.
  Enrolled Enrol(const Enrolment& enrolment);
  // Approves (`allow`) or removes a device that waits for a decision and still may be at `now`;
  // checked and written in one transaction.
  DeviceChange Decide(const std::string& account, const std::string& id, bool allow, int64_t now);
  // Removes a device that is not removed, if it is still approved as `approved` says, with the
  // change `spend` of an account record (the count of removals) as its text was read; Changed
  // when either changed since. One transaction, with what ends with the device (End).
  DeviceChange RemoveSpending(const std::string& account, const std::string& id, int64_t now, bool approved,
                              const std::optional<RecordSwap>& spend);

  // Registers the device, or registers it again with a new secret.
  void Register(const std::string& account, const std::string& id, const std::string& secretHash, const std::string& info, bool approved,
                int64_t deadline, int64_t now);
  // A registration of the device that proved itself: its secret stays.
  void Update(const std::string& account, const std::string& id, const std::string& info, bool approved, int64_t now);
  // Marks the device removed (and no longer approved) and drops its records, and no more.
  void Remove(const std::string& account, const std::string& id, int64_t now);
  void Seen(const std::string& account, const std::string& id, int64_t now);

 private:
  // Marks the device removed (and no longer approved) where it is not yet and `where` holds of
  // it (its parameters `extra`), and ends what it opened: its sessions, records, friend
  // invites, the support rooms it helps in and the browser sessions with it. False when it
  // was not removed here.
  bool End(const std::string& account, const std::string& id, int64_t now, const std::string& where,
           const Params& extra, EndedDevice& ended);

  Store& db_;
};

}  // namespace Pylonar::CloudService
