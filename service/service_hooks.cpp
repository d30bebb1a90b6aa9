#include "service/service_hooks.h"

#include <cstdio>

#include "service/console_move.h"
#include "service/helper_supervise.h"
#include "service/net_hooks.h"
#include "service/secure_pipe.h"
#include "service/service_log.h"
#include "service/virtual_display.h"

namespace Pylonar::Service {

ServiceNeighbours BuiltNeighbours() {
  ServiceNeighbours neighbours;
  // Each feature module of this build fills its neighbours here.
  AddHelperNeighbours(neighbours);
  AddSecurePipeNeighbours(neighbours);
  AddConsoleMoveNeighbours(neighbours);
  AddNetNeighbours(neighbours);
  AddVirtualDisplayNeighbours(neighbours);
  FillMissingNeighbours(neighbours);
  return neighbours;
}

void FillMissingNeighbours(ServiceNeighbours& neighbours) {
  if (!neighbours.helperMain) {
    neighbours.helperMain = [](uint32_t session) {
      LogEvent("helper-missing for session", session);
      std::fprintf(stderr, "pylonar-service: this build has no session helper (session %lu)\n",
                   static_cast<unsigned long>(session));
      return 0;
    };
  }
  if (!neighbours.superviseHelper) neighbours.superviseHelper = [] {};
  if (!neighbours.stopHelper) neighbours.stopHelper = [] {};
  if (!neighbours.helperSession) neighbours.helperSession = []() -> std::optional<uint32_t> { return std::nullopt; };
  if (!neighbours.pickHelperSession) {
    neighbours.pickHelperSession = [] { return HelperChoice{-1, -1, "this build has no session helper"}; };
  }
  if (!neighbours.checkMovedSession) neighbours.checkMovedSession = [] {};
  if (!neighbours.vddInstall) {
    neighbours.vddInstall = [] {
      std::fputs("pylonar-service: this build has no virtual display driver\n", stderr);
      return 1;
    };
  }
  if (!neighbours.vddUninstall) neighbours.vddUninstall = [] { return 0; };
  if (!neighbours.vddOff) neighbours.vddOff = [] {};
  if (!neighbours.removeBlockRules) neighbours.removeBlockRules = [] {};
  for (ServiceWorker* w : {&neighbours.protection, &neighbours.routeKeeping}) {
    if (!w->start) w->start = [] {};
    if (!w->stop) w->stop = [] {};
  }
}

}  // namespace Pylonar::Service
