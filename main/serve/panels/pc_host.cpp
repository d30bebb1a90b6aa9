#include "main/serve/panels/pc_host.h"

#include "main/serve/panels/pc_manage.h"
#include "main/serve/panels/pc_stats.h"

namespace Pylonar::Companion {

PcHost::PcHost(PcNeighboursPtr neighbours, std::shared_ptr<PcMonitors> monitors)
    : neighbours_(neighbours ? std::move(neighbours) : std::make_shared<PcNeighbours>()),
      monitors_(monitors ? std::move(monitors) : std::make_shared<PcMonitors>()),
      stats_(neighbours_) {}

bool PcHost::PcManageRequest(const LinkChannel& link, const nlohmann::json& request) {
  return PcManage::Handle(neighbours_, stats_, monitors_, link, request);
}

void PcHost::StartStatsHistory() { stats_.StartHistory(); }

}  // namespace Pylonar::Companion
