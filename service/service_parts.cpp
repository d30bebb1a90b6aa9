#include "service/service_parts.h"

#include <cstdio>

#include "service/console_move.h"
#include "service/helper_supervise.h"
#include "service/secure_pipe.h"
#include "service/service_log.h"

namespace Pylonar::Service {

ServiceParts BuiltParts() {
  ServiceParts parts;
  // The Parts of this build register here as they arrive.
  AddHelperParts(parts);
  AddSecurePipeParts(parts);
  AddConsoleMoveParts(parts);
  FillMissingParts(parts);
  return parts;
}

void FillMissingParts(ServiceParts& parts) {
  if (!parts.helperMain) {
    parts.helperMain = [](uint32_t session) {
      LogEvent("helper-missing for session", session);
      std::fprintf(stderr, "pylonar-service: this build has no session helper (session %lu)\n",
                   static_cast<unsigned long>(session));
      return 0;
    };
  }
  if (!parts.superviseHelper) parts.superviseHelper = [] {};
  if (!parts.stopHelper) parts.stopHelper = [] {};
  if (!parts.helperSession) parts.helperSession = []() -> std::optional<uint32_t> { return std::nullopt; };
  if (!parts.pickHelperSession) {
    parts.pickHelperSession = [] { return HelperChoice{-1, -1, "this build has no session helper"}; };
  }
  if (!parts.checkMovedSession) parts.checkMovedSession = [] {};
  if (!parts.vddInstall) {
    parts.vddInstall = [] {
      std::fputs("pylonar-service: this build has no virtual display driver\n", stderr);
      return 1;
    };
  }
  if (!parts.vddUninstall) parts.vddUninstall = [] { return 0; };
  if (!parts.vddOff) parts.vddOff = [] {};
  if (!parts.removeBlockRules) parts.removeBlockRules = [] {};
  for (ServiceWorker* w : {&parts.protection, &parts.routeKeeping}) {
    if (!w->start) w->start = [] {};
    if (!w->stop) w->stop = [] {};
  }
}

}  // namespace Pylonar::Service
