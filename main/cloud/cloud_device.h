// One device of the person's account, as the cloud account reads it from the service's device
// list. The account class names this record CloudSync::Device; it is declared on its own here
// so that the libraries which read device lists (the UI Automation trust lists) need
// nothing else of the account.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
