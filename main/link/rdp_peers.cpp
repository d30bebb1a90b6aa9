#include "main/link/rdp_peers.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "main/base/prefs.h"
#include "main/base/platform_hooks.h"

namespace Pylonar::Link {
namespace {

std::mutex& TableLock() {
  static std::mutex m;
  return m;
}
std::map<std::string, int32_t>& Table() {
  static std::map<std::string, int32_t> t;
  return t;
}
std::atomic<int32_t> cachedPort{0};

// "0100007F:0D3D" (IPv4) or 32 hex digits (IPv6), each 32-bit word in the kernel's byte order.
std::optional<IpEndpoint> ParseProcEndpoint(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string addr = text.substr(0, colon);
  const auto port = static_cast<uint16_t>(std::stoul(text.substr(colon + 1), nullptr, 16));
  auto word = [&](size_t i) { return static_cast<uint32_t>(std::stoul(addr.substr(i * 8, 8), nullptr, 16)); };
  if (addr.size() == 8) {
    const uint32_t w = word(0);
    boost::asio::ip::address_v4::bytes_type b{static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                                              static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 24)};
    return IpEndpoint{boost::asio::ip::address_v4(b), port};
  }
  if (addr.size() == 32) {
    boost::asio::ip::address_v6::bytes_type b{};
    for (size_t i = 0; i < 4; ++i) {
      const uint32_t w = word(i);
      for (size_t k = 0; k < 4; ++k) b[i * 4 + k] = static_cast<uint8_t>(w >> (8 * k));
    }
    return IpEndpoint{boost::asio::ip::address_v6(b), port};
  }
  return std::nullopt;
}

bool TableHolds(const std::string& path, uint16_t port, const IpAddress& remote) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::string line;
  std::getline(in, line);  // heading
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string sl, local, rem, st;
    if (!(s >> sl >> local >> rem >> st)) continue;
    if (st != "01") continue;  // established
    const auto l = ParseProcEndpoint(local), r = ParseProcEndpoint(rem);
    if (!l || !r || l->port != port) continue;
    if (Unmapped(r->address) == remote) return true;
  }
  return false;
}

}  // namespace

void RemoteDesktopPeers::Leave::Dispose() {
  if (released_.exchange(true)) return;
  std::lock_guard lock(TableLock());
  auto it = Table().find(key_);
  if (it == Table().end()) return;
  if (it->second > 0) --it->second;
  if (it->second == 0) Table().erase(it);
}

std::unique_ptr<RemoteDesktopPeers::Leave> RemoteDesktopPeers::Enter(const std::string& key) {
  {
    std::lock_guard lock(TableLock());
    ++Table()[key];
  }
  return std::make_unique<Leave>(key);
}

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

bool RemoteDesktopPeers::IsActive(const std::string& key, const std::optional<IpAddress>& address) {
  {
    std::lock_guard lock(TableLock());
    auto it = Table().find(key);
    if (it != Table().end() && it->second > 0) return true;
  }
  if (!address) return false;
  const IpAddress a = Unmapped(*address);
  if (a.is_loopback()) return false;
  try {
    const auto port = static_cast<uint16_t>(RdpPort());
    return TableHolds(TcpTable, port, a) || TableHolds(Tcp6Table, port, a);
  } catch (const std::exception& e) {
    Base::Platform::Log(std::string("Remote desktop peers: cannot read the connection table: ") + e.what());
    return false;
  }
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
