// The neighbours through which the service's feature modules plug into its entry, its main loop
// and its install and removal: the session helper and its supervision, session moves, the
// virtual display, failed-login protection and route keeping. Each is a set of calls;
// BuiltNeighbours() (in service_hooks.cpp) fills in those this build carries. A hook that no
// module fills answers as documented below, so the entry, the loop and install work
// without it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Pylonar::Service {

// What `where` prints about the helper: the session it would run in, the main program's
// session it serves (-1 when none) and why.
struct HelperChoice {
  int64_t target = -1;
  int64_t appSession = -1;
  std::string reason;
};

// A worker thread set of the service process (protection, route keeping): started once by
// the service, stopped at its end with a bounded wait (5000 ms per thread).
struct ServiceWorker {
  std::function<void()> start;
  std::function<void()> stop;
};

struct ServiceNeighbours {
  // `helper <session>`: the session helper's main; its result is the exit code.
  std::function<int(uint32_t session)> helperMain;
  // Keeps the helper running in the right session; runs under the loop's helper lock.
  std::function<void()> superviseHelper;
  // Ends the helper process and forgets its sessions; under the helper lock.
  std::function<void()> stopHelper;
  // The session of the running helper, none when no helper process is recorded.
  std::function<std::optional<uint32_t>()> helperSession;
  // The helper's session choice for `where`.
  std::function<HelperChoice()> pickHelperSession;

  // Watches a session moved to the console (each loop turn and once at stop).
  std::function<void()> checkMovedSession;

  // Virtual display: `vdd-install` and `vdd-uninstall` (exit codes), switch-off.
  std::function<int()> vddInstall;
  std::function<int()> vddUninstall;
  std::function<void()> vddOff;

  // Removes every address-block rule of the failed-login protection (uninstall).
  std::function<void()> removeBlockRules;

  ServiceWorker protection;
  ServiceWorker routeKeeping;
};

// The neighbours of this build. Calls left empty answer as follows: the helper logs
// "helper-missing" and exits 0; `vdd-install` prints that the driver is not part of this
// build and exits 1; `vdd-uninstall` exits 0; everything else does nothing.
ServiceNeighbours BuiltNeighbours();

// Fills every empty call with the answer above.
void FillMissingNeighbours(ServiceNeighbours& neighbours);

}  // namespace Pylonar::Service
