// The single entry of the PC panels: every PC-management request of another device is
// checked against the permission rules, routed to its panel and answered exactly once.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/serve/panels/pc_neighbours.h"

namespace Pylonar::Link::PylonarLink {
class Channel;
}

namespace Pylonar::Companion {

class PcMonitors;
class PcStats;
using PcChannel = std::shared_ptr<Link::PylonarLink::Channel>;

// Keys of the requests and answers.
namespace PcKey {
inline constexpr const char* Operation = "op";
inline constexpr const char* Kind = "type";
inline constexpr const char* OkWord = "ok";
inline constexpr const char* ErrorWord = "error";
inline constexpr const char* OkFlag = "ok";
inline constexpr const char* Message = "message";
inline constexpr const char* Code = "code";
inline constexpr const char* List = "list";
inline constexpr const char* Id = "id";
inline constexpr const char* Name = "name";
}  // namespace PcKey

// Failure texts shared by the panels.
namespace PcError {
inline constexpr const char* NotFound = "not_found";
inline constexpr const char* Failed = "failed";
inline constexpr const char* Generic = "request_failed";
inline constexpr const char* UnknownAction = "unknown_action";
}  // namespace PcError

class PcManage {
 public:
  static constexpr const char* ManagementKey = "pc_management";
  static constexpr const char* ExtraKey = "pc_management_extra";
  static constexpr const char* NoticeKind = "pc";
  static constexpr int ToastMs = 4500;

  // Always true: every request, refused and unknown ones included, is answered here, through
  // the panels with `neighbours`, the statistics of `stats` and the monitors of `monitors`.
  static bool Handle(const PcNeighboursPtr& neighbours, PcStats& stats, const std::shared_ptr<PcMonitors>& monitors,
                     const PcChannel& channel, const nlohmann::json& request);
  static bool Route(const PcNeighboursPtr& neighbours, PcMonitors& monitors, const PcChannel& channel,
                    const std::string& operation, const nlohmann::json& request);
  static nlohmann::json Ok();
  static nlohmann::json Error(const std::string& message, const std::optional<std::string>& code = std::nullopt);
  // A notice and the main window's toast that another device changed this PC.
  static void Notify(const PcNeighboursPtr& neighbours, const std::string& deviceName, const std::string& text);
  static nlohmann::json Describe(PcNeighbours& neighbours, bool locked);
  // Forgets which device used which operation (a new run of the program).
  static void ResetSeen();
};

}  // namespace Pylonar::Companion
