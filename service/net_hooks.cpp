#include "service/net_hooks.h"

#include <memory>
#include <mutex>

#include "service/net_block_rules.h"
#include "service/net_login.h"
#include "service/net_pipe.h"
#include "service/service_hooks.h"
#include "service/service_log.h"

namespace Pylonar::Service {
namespace {

void Log(const char* word, const char* detail, uint32_t number) {
  if (detail) LogEventWide(word, detail, number);
  else LogEvent(word, number);
}

struct NetModule {
  std::mutex mu;
  std::unique_ptr<RouteKeepWorker> keep;
  std::unique_ptr<NetPipeServer> pipe;
  std::unique_ptr<ProtectWorker> protect;
};

NetModule& Module() {
  static NetModule m;
  return m;
}

void StartRouteKeeping() {
  auto& m = Module();
  std::lock_guard lock(m.mu);
  if (m.keep) return;
  m.keep = std::make_unique<RouteKeepWorker>(MakeKernelRoutes(), Log);
  m.keep->Start();
  m.pipe = std::make_unique<NetPipeServer>(NetPipeConfig{}, m.keep->Keeper(), Log);
  std::string error;
  if (!m.pipe->Start(&error)) {
    LogEvent("vpnkeep-pipe-fail", static_cast<uint32_t>(errno));
    m.pipe.reset();
  }
}

void StopRouteKeeping() {
  auto& m = Module();
  std::lock_guard lock(m.mu);
  if (m.pipe) m.pipe->Stop();
  if (m.keep) m.keep->Stop();
  m.pipe.reset();
  m.keep.reset();
}

void StartProtection() {
  auto& m = Module();
  std::lock_guard lock(m.mu);
  if (m.protect) return;
  m.protect = std::make_unique<ProtectWorker>(MakeNftBlockRules(), OpenSshLog, Log);
  m.protect->Start();
}

void StopProtection() {
  auto& m = Module();
  std::lock_guard lock(m.mu);
  if (m.protect) m.protect->Stop();
  m.protect.reset();
}

}  // namespace

void AddNetNeighbours(ServiceNeighbours& neighbours) {
  neighbours.routeKeeping = {StartRouteKeeping, StopRouteKeeping};
  neighbours.protection = {StartProtection, StopProtection};
  neighbours.removeBlockRules = [] { MakeNftBlockRules()->RemoveAllBlockRules(); };
}

}  // namespace Pylonar::Service
