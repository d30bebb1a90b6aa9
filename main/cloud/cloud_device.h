// One device of the person's account, as the cloud account reads it from the service's device
// list. The account class names this record CloudSync::Device; it is declared on its own here
// so that the libraries which read device lists (the UI Automation trust lists) need
// nothing else of the account.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Pylonar::Cloud {

struct CloudDevice {
  std::string Id;           // the device's id, the same id phones and PCs use in requests and lists
  std::string Name;
  std::string Model;
  int64_t LastSeen = 0;     // Unix ms
  bool IsCurrent = false;   // the record's first flag: this device itself
  std::string Detail;
  bool Approved = false;
  int64_t ExpiresAt = 0;    // Unix ms
  std::string Kind;
  bool Temporary = false;
  std::string Where;
  std::string LinkId;
  std::string PublicKey;
  bool HasFeatures = false;
  bool NoteA = false;
  bool NoteB = false;
  int64_t HeldUntil = 0;    // Unix ms
  bool HeldByA = false;
  bool HeldByB = false;
  int64_t LeftAt = 0;       // Unix ms
  int64_t LeftUntil = 0;    // Unix ms
  int64_t TemporaryUntil = 0;  // Unix ms
  int32_t Limit = 0;

  // Not approved, with an expiry that has come.
  bool Expired(int64_t nowMs) const { return !Approved && ExpiresAt > 0 && nowMs >= ExpiresAt; }

  bool operator==(const CloudDevice&) const = default;
};

// The device's name as the account's lists show it: its name (else its model), with a number
// after a name that other devices of `list` share, "vm (2)". Devices of one name are numbered
// in the order of their ids, which every device of the account reads alike, whatever order
// its own list has; a device missing from `list` is counted with it.
inline std::string DeviceShownName(const CloudDevice& d, const std::vector<CloudDevice>& list) {
  auto nameOf = [](const CloudDevice& o) -> const std::string& { return o.Name.empty() ? o.Model : o.Name; };
  const std::string& name = nameOf(d);
  int same = 0, place = 1;
  bool listed = false;
  for (const auto& o : list) {
    if (o.Id == d.Id) listed = true;
    if (nameOf(o) != name) continue;
    ++same;
    if (o.Id < d.Id) ++place;
  }
  if (!listed) ++same;
  return same > 1 ? name + " (" + std::to_string(place) + ")" : name;
}

// A short mark of a device's id that the request's two sides show alike, so that a person
// tells two devices of the same name apart: eight letters and digits from the id's 32-bit
// FNV-1a digest, "XXXX-XXXX". Empty for an empty id.
inline std::string DeviceMark(std::string_view id) {
  if (id.empty()) return {};
  uint32_t h = 2166136261u;
  for (unsigned char c : id) h = (h ^ c) * 16777619u;
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out(9, '-');
  for (int i = 0, at = 0; i < 8; ++i, ++at) {
    if (i == 4) ++at;
    out[size_t(at)] = digits[(h >> (28 - 4 * i)) & 0xF];
  }
  return out;
}

}  // namespace Pylonar::Cloud
