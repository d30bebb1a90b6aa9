// This PC's services to other devices: the PC panels and their statistics with its history. The other services of the interface answer that they are not offered.
#pragma once

#include <memory>

#include "main/serve/neighbours/serve_services.h"
#include "main/serve/panels/pc_monitors.h"
#include "main/serve/panels/pc_neighbours.h"
#include "main/serve/panels/pc_stats.h"

namespace Pylonar::Companion {

class PcHost final : public HostPc {
 public:
  // The panels answer through these neighbours (none: the panels' defaults) and show the
  // monitors of `monitors` (none: their own of the session's display).
  explicit PcHost(PcNeighboursPtr neighbours = nullptr, std::shared_ptr<PcMonitors> monitors = nullptr);
  bool PcManageRequest(const LinkChannel& link, const nlohmann::json& request) override;
  void StartStatsHistory() override;
  void StartSoundTimes() override {}
  void InitGamePause() override {}
  void StartGameFeatures() override {}
  void StartGamePause() override {}
  bool VirtualMonitorAvailable() override { return false; }
  void StartDisplayLayout(const std::string&) override {}
  void StartUiaHost() override {}
  std::optional<std::string> ProgramIcon(const std::string&) override { return std::nullopt; }
  std::optional<std::string> Cover(const std::string&, int, int, int) override { return std::nullopt; }

 private:
  const PcNeighboursPtr neighbours_;
  const std::shared_ptr<PcMonitors> monitors_;
  PcStats stats_;
};

}  // namespace Pylonar::Companion
