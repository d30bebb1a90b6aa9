#include "main/network/lan_finder.h"

#include <arpa/inet.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cctype>
#include <thread>
#include <vector>

using namespace std::string_literals;

#include "main/base/platform_hooks.h"
#include "platform/netif/net_interfaces.h"
#include "platform/text.h"

namespace Pylonar::Network {
namespace {

std::string Lower(const std::string& s) { return Sys::AsciiLower(s); }

// The RFC 1918 ranges (the device link's private-address rule).
bool IsPrivateV4(Sys::Ipv4 a) {
  auto b = a.Bytes();
  return b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
}

bool IsTunnel(const std::string& name) {
  switch (Sys::InterfaceHardwareType(name)) {
    case ARPHRD_NONE:  // tun, WireGuard
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_PPP:
      return true;
    default:
      return false;
  }
}

}  // namespace

const std::array<const char*, 7>& LanFinder::AdapterWords() {
  static const std::array<const char*, 7> words = {"virtual", "vmnet", "vbox", "virbr", "docker", "vpn", "tailscale"};
  return words;
}

std::optional<Sys::Ipv4> LanFinder::LocalAddress() {
  try {
    auto routes = Sys::Ipv4Routes();
    for (const auto& iface : Sys::ListNetInterfaces()) {
      if (!iface.up || iface.kind == Sys::NetKind::Loopback || IsTunnel(iface.name)) continue;
      std::string joined = Lower(iface.name + " " + iface.description);
      bool word = false;
      for (const char* w : AdapterWords()) word = word || joined.find(w) != std::string::npos;
      if (word) continue;
      bool gateway = false;
      for (const auto& r : routes) gateway = gateway || (r.device == iface.name && r.gateway.be != 0);
      if (!gateway) continue;
      for (const auto& a : iface.addresses) {
        if (a.v6) continue;
        auto v4 = Sys::ParseIpv4(a.text);
        if (v4 && IsPrivateV4(*v4)) return v4;
      }
    }
  } catch (...) {
  }
  return std::nullopt;
}

bool LanFinder::Open(Sys::Ipv4 address, int32_t port, std::stop_token cancel) {
  if (port <= 0 || port > 65535) return false;
  std::atomic<bool> cancelled{cancel.stop_requested()};
  std::stop_callback onStop(cancel, [&] { cancelled = true; });
  Sys::ConnectOptions options;
  options.timeoutMs = ConnectTimeoutMs;
  options.cancel = &cancelled;
  return Sys::ConnectTcp(address, static_cast<uint16_t>(port), options).Valid();
}

std::optional<std::string> LanFinder::DnsName(Sys::Ipv4 address) {
  auto name = Sys::ReverseLookup(address, DnsTimeoutMs);
  if (!name) return std::nullopt;
  std::string label = name->substr(0, name->find('.'));
  if (label.empty() || *name == Sys::FormatIpv4(address) || label == Sys::FormatIpv4(address)) return std::nullopt;
  return label;
}

std::string LanFinder::NodeStatusRequest() {
  std::string r = {'\x4B', '\x52', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  r.push_back(32);
  uint8_t name[16] = {'*'};
  for (uint8_t b : name) {
    r.push_back(static_cast<char>((b >> 4) + 'A'));
    r.push_back(static_cast<char>((b & 0x0F) + 'A'));
  }
  r.push_back(0);
  r += std::string{0, 0x21, 0, 1};
  return r;
}

std::optional<std::string> LanFinder::NameFromNodeStatus(const std::string& reply) {
  if (reply.size() < 57) return std::nullopt;
  size_t count = static_cast<uint8_t>(reply[56]);
  for (size_t i = 0; i < count; ++i) {
    size_t at = 57 + i * 18;
    if (at + 18 > reply.size()) break;
    uint8_t suffix = static_cast<uint8_t>(reply[at + 15]);
    uint8_t flags = static_cast<uint8_t>(reply[at + 16]);
    if (suffix != 0x00 || (flags & 0x80) != 0) continue;
    std::string name = reply.substr(at, 15);
    size_t a = name.find_first_not_of(" \t\r\n\0"s), b = name.find_last_not_of(" \t\r\n\0"s);
    if (a == std::string::npos) return std::nullopt;
    return name.substr(a, b - a + 1);
  }
  return std::nullopt;
}

std::optional<std::string> LanFinder::NetbiosName(Sys::Ipv4 address) {
  try {
    Sys::Socket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.Valid()) return std::nullopt;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(NetbiosPort);
    sa.sin_addr.s_addr = address.be;
    // Connected, so that only the asked machine's reply is read.
    if (::connect(sock.Fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return std::nullopt;
    std::string request = NodeStatusRequest();
    if (::send(sock.Fd(), request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) return std::nullopt;
    char buf[1500];
    long n = sock.ReadSome(buf, sizeof buf, NetbiosTimeoutMs);
    if (n <= 0) return std::nullopt;
    return NameFromNodeStatus(std::string(buf, static_cast<size_t>(n)));
  } catch (...) {
    return std::nullopt;
  }
}

int32_t LanFinder::Scan(int32_t port, const std::function<void(const Found&)>& callback, std::stop_token cancel) {
  auto local = LocalAddress();
  if (!local) return -1;
  auto b = local->Bytes();
  std::vector<Sys::Ipv4> candidates;
  for (int last = 1; last <= 254; ++last)
    if (last != b[3]) candidates.push_back(Sys::Ipv4::FromBytes(b[0], b[1], b[2], static_cast<uint8_t>(last)));

  std::atomic<int32_t> found{0};
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; !cancel.stop_requested() && (i = next.fetch_add(1)) < candidates.size();) {
      try {
        if (!Open(candidates[i], port, cancel)) continue;
        auto name = DnsName(candidates[i]);
        if (!name) name = NetbiosName(candidates[i]);
        ++found;
        if (!cancel.stop_requested() && callback) callback(Found{Sys::FormatIpv4(candidates[i]), name});
      } catch (...) {
        // One probe's failure leaves the others running.
      }
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < Width; ++i) workers.emplace_back(worker);
  for (auto& t : workers) t.join();
  if (cancel.stop_requested()) throw Cancelled();
  Base::Platform::Log("LanFinder: port " + std::to_string(port) + " from " + Sys::FormatIpv4(*local) + ": " +
                std::to_string(found.load()) + " found");
  return found.load();
}

}  // namespace Pylonar::Network
