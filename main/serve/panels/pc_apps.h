// The short list of programs pinned from another device: listed with a running mark and
// icons, added from the program list or a running process, removed and started.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/serve/panels/pc_neighbours.h"

namespace Pylonar::Companion {

class PcApps {
 public:
  static constexpr size_t MaxPins = 30;
  static constexpr const char* SettingKey = "pc_pins";
  static constexpr const char* DefaultText = "[]";
  static constexpr const char* TooMany = "too_many_pins";
  static constexpr const char* ShortcutSuffix = ".desktop";

  struct Pin {
    std::string id, name, target, process;
    bool operator==(const Pin&) const = default;
  };

  static std::vector<Pin> LoadPins();
  static void SavePins(const std::vector<Pin>& pins);
  // The panel's requests; `neighbours` give the program list, the icons and the launcher.
  static nlohmann::json List(PcNeighbours& neighbours, const nlohmann::json& request);
  static nlohmann::json Programs(PcNeighbours& neighbours, const nlohmann::json& request);
  static nlohmann::json AddPin(PcNeighbours& neighbours, const nlohmann::json& request);
  static nlohmann::json Unpin(const nlohmann::json& request);
  static nlohmann::json Launch(PcNeighbours& neighbours, const nlohmann::json& request);
  // Starts the pinned program unless it runs: (found, process name, display name).
  static std::tuple<bool, std::string, std::string> LaunchForStream(PcNeighbours& neighbours, const std::string& id);
  static std::string NewId();
  static std::string IconSource(const Pin& pin, const std::vector<PcProgram>& programs);
};

}  // namespace Pylonar::Companion
