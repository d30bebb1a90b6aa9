#include "main/link/rdp_peers.h"

#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "main/base/platform_hooks.h"
#include "main/network/this_pc.h"

namespace Pylonar::Link {
namespace {

// The ports read, by configuration file.
std::mutex& PortsLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, int32_t>& Ports() {
  static std::map<std::string, int32_t> ports;
  return ports;
}

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, int32_t>& Table() {
  static std::map<std::string, int32_t> table;
  return table;
}

// The calling thread's network namespace (the program's, for every thread of it).
constexpr const char* ConnectionTables[] = {"/proc/thread-self/net/tcp", "/proc/thread-self/net/tcp6"};
constexpr const char* EstablishedState = "01";

// An address of the kernel's table: 8 hex digits (IPv4) or 32 (IPv6), each 32-bit word in
// this machine's byte order.
std::optional<IpAddress> TableAddress(const std::string& hex) {
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  uint8_t bytes[16];
  for (size_t w = 0; w < hex.size() / 8; ++w) {
    const uint32_t word = static_cast<uint32_t>(std::stoul(hex.substr(w * 8, 8), nullptr, 16));
    std::memcpy(bytes + w * 4, &word, 4);
  }
  if (hex.size() == 8) {
    boost::asio::ip::address_v4::bytes_type v4;
    std::memcpy(v4.data(), bytes, 4);
    return IpAddress(boost::asio::ip::address_v4(v4));
  }
  boost::asio::ip::address_v6::bytes_type v6;
  std::memcpy(v6.data(), bytes, 16);
  return IpAddress(boost::asio::ip::address_v6(v6));
}

// "address:port" of the table.
bool SplitEndpoint(const std::string& text, std::optional<IpAddress>& address, int32_t& port) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  address = TableAddress(text.substr(0, colon));
  port = static_cast<int32_t>(std::stoul(text.substr(colon + 1), nullptr, 16));
  return address.has_value();
}

}  // namespace

void RemoteDesktopPeers::Leave::Dispose() {
  if (released_.exchange(true)) return;
  std::lock_guard hold(TableLock());
  auto it = Table().find(key_);
  if (it == Table().end()) return;
  if (it->second > 0) --it->second;
  if (it->second == 0) Table().erase(it);
}

std::unique_ptr<RemoteDesktopPeers::Leave> RemoteDesktopPeers::Enter(const std::string& key) {
  {
    std::lock_guard hold(TableLock());
    ++Table()[key];
  }
  return std::make_unique<Leave>(key);
}

bool RemoteDesktopPeers::IsActive(const std::string& key, const std::optional<IpAddress>& address, int32_t rdp) {
  {
    std::lock_guard hold(TableLock());
    auto it = Table().find(key);
    if (it != Table().end() && it->second > 0) return true;
  }
  if (!address) return false;
  const IpAddress wanted = Unmapped(*address);
  if (wanted.is_loopback()) return false;
  try {
    for (const char* path : ConnectionTables) {
      std::ifstream in(path);
      if (!in) {
        if (std::strcmp(path, ConnectionTables[0]) == 0) throw std::runtime_error(std::string("cannot read ") + path);
        continue;  // a kernel without IPv6
      }
      std::string line;
      std::getline(in, line);  // the heading
      while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state) || state != EstablishedState) continue;
        std::optional<IpAddress> localAddress, remoteAddress;
        int32_t localPort = 0, remotePort = 0;
        if (!SplitEndpoint(local, localAddress, localPort) || !SplitEndpoint(remote, remoteAddress, remotePort)) continue;
        if (localPort == rdp && Unmapped(*remoteAddress) == wanted) return true;
      }
    }
  } catch (const std::exception& e) {
    Base::Platform::Log(std::string("Remote desktop peers: the connection table could not be read: ") + e.what());
  }
  return false;
}

int32_t RemoteDesktopPeers::RdpPort(const std::string& rdpConfig) {
  {
    std::lock_guard hold(PortsLock());
    if (auto it = Ports().find(rdpConfig); it != Ports().end()) return it->second;
  }
  int32_t port = DefaultPort;
  try {
    const int32_t configured = Network::ThisPc::RdpPort(rdpConfig);
    if (configured >= 1 && configured <= 65535) port = configured;
  } catch (...) {
  }
  std::lock_guard hold(PortsLock());
  return Ports().emplace(rdpConfig, port).first->second;
}

bool RemoteDesktopPeers::IsRdpLoop(const TcpClient& client, int32_t rdpPort) {
  try {
    if (!client.Connected()) return false;
    const auto remote = client.Remote();
    const auto local = client.Local();
    if (!remote || !local) return false;
    if (remote->port != rdpPort) return false;
    const IpAddress r = Unmapped(remote->address);
    return r.is_loopback() || r == Unmapped(local->address);
  } catch (...) {
    return false;
  }
}

}  // namespace Pylonar::Link
