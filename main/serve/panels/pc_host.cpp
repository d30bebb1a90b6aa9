#include "main/serve/panels/pc_host.h"

#include "main/serve/panels/pc_manage.h"
#include "main/serve/panels/pc_stats.h"

namespace Pylonar::Companion {

bool PcHost::PcManageRequest(const LinkChannel& link, const nlohmann::json& request) {
  return PcManage::Handle(neighbours_, stats_, link, request);
}

void PcHost::StartStatsHistory() { stats_.StartHistory(); }

}  // namespace Pylonar::Companion
