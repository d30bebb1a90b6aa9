#include "service/service_hooks.h"

#include <cstdio>

#include "service/console_move.h"
#include "service/helper_supervise.h"
#include "service/net_hooks.h"
#include "service/secure_pipe.h"
#include "service/service_log.h"
#include "service/virtual_display.h"

namespace Pylonar::Service {

ServiceHooks BuiltHooks() {
  ServiceHooks hooks;
  // Each feature module of this build fills its hooks here.
  AddHelperHooks(hooks);
  AddSecurePipeHooks(hooks);
  AddConsoleMoveHooks(hooks);
  AddNetHooks(hooks);
  AddVirtualDisplayHooks(hooks);
  FillMissingHooks(hooks);
  return hooks;
}

void FillMissingHooks(ServiceHooks& hooks) {
  if (!hooks.helperMain) {
    hooks.helperMain = [](uint32_t session) {
      LogEvent("helper-missing for session", session);
      std::fprintf(stderr, "pylonar-service: this build has no session helper (session %lu)\n",
                   static_cast<unsigned long>(session));
      return 0;
    };
  }
  if (!hooks.superviseHelper) hooks.superviseHelper = [] {};
  if (!hooks.stopHelper) hooks.stopHelper = [] {};
  if (!hooks.helperSession) hooks.helperSession = []() -> std::optional<uint32_t> { return std::nullopt; };
  if (!hooks.pickHelperSession) {
    hooks.pickHelperSession = [] { return HelperChoice{-1, -1, "this build has no session helper"}; };
  }
  if (!hooks.checkMovedSession) hooks.checkMovedSession = [] {};
  if (!hooks.vddInstall) {
    hooks.vddInstall = [] {
      std::fputs("pylonar-service: this build has no virtual display driver\n", stderr);
      return 1;
    };
  }
  if (!hooks.vddUninstall) hooks.vddUninstall = [] { return 0; };
  if (!hooks.vddOff) hooks.vddOff = [] {};
  if (!hooks.removeBlockRules) hooks.removeBlockRules = [] {};
  for (ServiceWorker* w : {&hooks.protection, &hooks.routeKeeping}) {
    if (!w->start) w->start = [] {};
    if (!w->stop) w->stop = [] {};
  }
}

}  // namespace Pylonar::Service
