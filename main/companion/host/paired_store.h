// The devices paired with this PC's companion host: one JSON array in the data folder, read
// afresh by every call. A damaged file is kept aside before a change replaces it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Pylonar::Companion {

class PairedStore {
 public:
  static constexpr const char* FileName = "companion-devices.json";
  static constexpr const char* DamagedSuffix = ".damaged";

  // (name, id) per device, in pairing order.
  static std::vector<std::pair<std::string, std::string>> List();
  static bool Contains(const std::string& deviceId);
  // Pairs (or pairs again, moving it to the end) a device.
  static void Add(const std::string& deviceId, const std::string& name);
  static void Remove(const std::string& deviceId);
};

}  // namespace Pylonar::Companion
