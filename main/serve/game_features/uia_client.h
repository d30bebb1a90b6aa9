// The asking side of remote UI element requests: the PCs of the account that can be asked,
// one request sent as a cloud note and its answer awaited, and labels for the reasons.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/cloud/cloud_device.h"
#include "main/cloud/cloud_notes.h"

namespace Pylonar::Companion {

class UiaClient {
 public:
  static constexpr const char* PcKind = "pc";
  // The account's PCs other than this one, ordered by name.
  static std::vector<Cloud::CloudDevice> Pcs(const std::vector<Cloud::CloudDevice>& devices,
                                             const std::string& selfId);
  static std::optional<Cloud::CloudDevice> FindPc(const std::vector<Cloud::CloudDevice>& devices,
                                                  const std::string& text);
  // Sends one request and waits up to `waitMs` for its answer; never throws. The note is
  // deleted afterwards.
  static nlohmann::json Ask(Cloud::CloudNotes& notes, const std::string& selfId, const std::string& selfName,
                            const std::string& device, const std::string& op, const nlohmann::json& args, int32_t x,
                            int32_t y, int64_t waitMs, const std::string& subject);
  static std::string ReasonLabel(const std::string& reason);
  static std::string NewKey();
};

}  // namespace Pylonar::Companion
