// The devices paired with this PC's companion host: one JSON array in the data folder, read
// afresh by every call. A damaged file is kept aside before a change replaces it.
//
// Each pairing is bound to the cloud account it was made under. A device counts as paired only
// for that account; an entry without an account (written before pairings were bound) binds to
// nothing, so that device pairs again with a code.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Pylonar::Companion {

class PairedStore {
 public:
  static constexpr const char* FileName = "companion-devices.json";
  static constexpr const char* DamagedSuffix = ".damaged";

  struct Device {
    std::string id, name;
    int64_t time = 0;  // Unix ms of the pairing
  };

  // (name, id) per device, in pairing order, whatever account it is bound to.
  static std::vector<std::pair<std::string, std::string>> List();
  // The devices paired under `account`, in pairing order; none for an empty account.
  static std::vector<Device> Of(const std::string& account);
  static bool Contains(const std::string& deviceId, const std::string& account);
  // Pairs (or pairs again, moving it to the end) a device under `account`.
  static void Add(const std::string& deviceId, const std::string& name, const std::string& account);
  static void Remove(const std::string& deviceId);
  // Removes the pairings bound to an account other than `account`; the ids removed. Entries
  // bound to no account stay (they admit nobody and a new pairing replaces them).
  static std::vector<std::string> KeepAccount(const std::string& account);
};

}  // namespace Pylonar::Companion
