// Which of the person's other devices may read the user interface of this PC's windows: an
// allowed and a refused list of device ids, kept as two comma-separated list settings
// (Prefs::ListA and Prefs::ListB). The UI element host asks Decide on every request, moves an
// id between the lists when the person answers its question, and prunes both lists when the
// account's device list changes. No state of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/cloud/cloud_device.h"

namespace Pylonar::Security {

class UiaTrust {
 public:
  static constexpr int32_t Allowed = 0;
  static constexpr int32_t Refused = 1;
  static constexpr int32_t Unknown = 2;  // ask the person

  // Refused for an invalid id or one on the refused list (also when it is allowed too);
  // Allowed when on the allowed list; else Unknown. Ids compare exactly (case-sensitive).
  static int32_t Decide(std::string_view id, const std::vector<std::string>& allowed,
                        const std::vector<std::string>& refused);
  // Not empty, no comma and no white-space character (Unicode's White_Space).
  static bool IsValid(std::string_view id);
  // (new into, new from): `id` once at the end of `into`, and gone from `from`; the other
  // entries keep their order.
  static std::pair<std::vector<std::string>, std::vector<std::string>> Move(std::string_view id,
                                                                          const std::vector<std::string>& into,
                                                                          const std::vector<std::string>& from);
  // `list` without the ids that are no device of `devices`, or none when the device list is
  // not complete enough to judge (empty, or no entry is this device itself).
  static std::optional<std::vector<std::string>> Prune(const std::vector<std::string>& list,
                                                       const std::vector<Cloud::CloudDevice>& devices);
};

}  // namespace Pylonar::Security
