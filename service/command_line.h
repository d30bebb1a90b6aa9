// The command line of pylonar-service (first argument compared without regard to case):
//
//   install [vpnkeep]   install and start the service        0, 1, 2 or 3
//   uninstall           stop and remove it                   0, or 1 without a service manager
//   vdd-install         install the virtual display driver   its result
//   vdd-uninstall       remove it                            its result
//   vigem-install       the gamepad bus installer            2004 (none on this system)
//   helper <session>    the session helper                   its result (0)
//   where               where the helper and the files are   0
//   (none, or other)    the service, when started by systemd; 0 after it stopped, and 1 with
//                       the usage text when it was started by hand
//
// A second argument "vpnkeep" (any case) sets the route-keeping flag with any command; only
// install uses it.
#pragma once

#include <string>
#include <vector>

#include "service/install.h"

namespace Pylonar::Service {

inline constexpr const char* Usage =
    "pylonar-service: install | uninstall | where | helper <session> (or run by the service manager)\n";

// Runs the command of `args` (without the program name) and gives the exit code.
int ServiceEntry(ServiceContext& ctx, const std::vector<std::string>& args);

// The session helper's number from its argument: base 10, text that is no number gives 0.
uint32_t ParseSession(const std::string& text);

// The `where` report.
void PrintWhere(ServiceContext& ctx);

// The process entry: builds the real service manager, firewall and neighbours and runs the
// command. Never lets an exception out.
int ServiceProgramMain(int argc, char** argv);

}  // namespace Pylonar::Service
