// Install, uninstall and self-removal of the service.
//
// Install copies the running program into the admin-only folder (root-owned, 0755), writes
// and enables the systemd unit `PylonarService.service` that runs that copy as root, records
// the main program beside the installing program as AppPath, and starts the service. The
// commands report through their exit code and standard error, never the service log.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/systemd/service_manager.h"
#include "platform/systemd/unit_file.h"
#include "service/lan_rule.h"
#include "service/service_hooks.h"

namespace Pylonar::Service {

struct ServiceContext {
  Sys::ServiceManager& manager;
  Firewall& firewall;
  ServiceNeighbours& neighbours;
};

// Exit codes of InstallService.
enum InstallResult : int {
  Installed = 0,
  InstallUnavailable = 1,  // own path, admin-only folder or service manager unavailable, or no unit
  InstallNoApp = 2,        // no acceptable main program beside this file
  InstallCopyFailed = 3,   // the folder or file could not be protected or copied
};

// `install` (with `vpnkeep` when `vpnKeep`): one of InstallResult.
int InstallService(ServiceContext& ctx, bool vpnKeep);
// `uninstall`: 0, or 1 when the service manager cannot be used.
int UninstallService(ServiceContext& ctx);
// Removal by the stopping service once the main program stayed missing.
void RemoveOrphan(ServiceContext& ctx);
// Puts back the secure attention policy found before the first install. This system has no
// such policy: the records stay as they are and nothing is changed.
void RestoreSasPolicy();
// `vigem-install`: this system has no gamepad bus driver to install: 2004 ("installer could
// not be started"; a process sees it as 2004 & 0xFF = 212, exit statuses being 8 bits).
int InstallViGEmBus();

// The unit that runs `program` as the service.
Sys::ServiceUnit ServiceUnitFor(const std::string& program);

}  // namespace Pylonar::Service
