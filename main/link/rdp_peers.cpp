#include "main/link/rdp_peers.h"

#include <atomic>

#include "main/base/prefs.h"

namespace Pylonar::Link {
namespace {

std::atomic<int32_t> cachedPort{0};

}  // namespace

int32_t RemoteDesktopPeers::RdpPort() {
  const int32_t cached = cachedPort.load();
  if (cached > 0) return cached;
  int32_t port = 3389;
  try {
    const double v = Base::Prefs::GetNumber(PortSetting, 3389);
    if (v >= 1 && v <= 65535 && static_cast<double>(static_cast<int32_t>(v)) == v) port = static_cast<int32_t>(v);
  } catch (...) {
  }
  cachedPort.store(port);
  return port;
}

bool RemoteDesktopPeers::IsRdpLoop(const TcpClient& client) {
  try {
    if (!client.Connected()) return false;
    const auto remote = client.Remote();
    const auto local = client.Local();
    if (!remote || !local) return false;
    if (remote->port != RdpPort()) return false;
    const IpAddress r = Unmapped(remote->address);
    return r.is_loopback() || r == Unmapped(local->address);
  } catch (...) {
    return false;
  }
}

}  // namespace Pylonar::Link
