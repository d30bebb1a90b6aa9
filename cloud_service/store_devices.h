// The devices of the accounts as the store keeps them: each with its secret's hash, the info
// it registered with (a JSON text), whether it is approved and until when it may be, when it
// was last seen, and when it was removed (the row stays, so that the id is not used again).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud_service/store.h"

namespace Pylonar::CloudService {

// A device of an account as the store keeps it.
struct StoredDevice {
  std::string id, info;  // info: the JSON text it registered with
  bool approved = false;
  int64_t deadline = 0;  // until when it may be approved, while it waits
  int64_t removed = 0;   // when it was removed; 0 while it is not
  int64_t lastSeen = 0;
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

  // Registers the device, or registers it again with a new secret.
  void Register(const std::string& account, const std::string& id, const std::string& secretHash, const std::string& info, bool approved,
                int64_t deadline, int64_t now);
  // A registration of the device that proved itself: its secret stays.
  void Update(const std::string& account, const std::string& id, const std::string& info, bool approved, int64_t now);
  // Approves a device that waits.
  void Approve(const std::string& account, const std::string& id);
  // Marks the device removed (and no longer approved) and drops its records.
  void Remove(const std::string& account, const std::string& id, int64_t now);
  void Seen(const std::string& account, const std::string& id, int64_t now);

 private:
  Store& db_;
};

}  // namespace Pylonar::CloudService
