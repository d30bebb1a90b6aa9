/*
 * Forwards the host's two PC hooks: management requests to PcManage and the start of the
 * statistics history.
 */
#include "main/companion/pc/pc_host.h"

#include "main/companion/pc/pc_manage.h"
#include "main/companion/pc/pc_stats.h"

namespace Pylonar::Companion {

bool PcHost::PcManageRequest(const LinkChannel& link, const nlohmann::json& request) {
  return PcManage::Handle(link, request);
}

void PcHost::StartStatsHistory() { PcStatsHistory::Start(); }

}  // namespace Pylonar::Companion
