#include "platform/netif/net_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace Pylonar::Sys {
namespace {

std::string ReadLine(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

NetKind KindOf(const std::string& name, unsigned flags) {
  if (flags & IFF_LOOPBACK) return NetKind::Loopback;
  const std::filesystem::path sys = std::filesystem::path("/sys/class/net") / name;
  std::error_code ec;
  // ARPHRD_ETHER backed by a real device; everything else is a software interface.
  if (ReadLine(sys / "type") != std::to_string(ARPHRD_ETHER)) return NetKind::Virtual;
  if (!std::filesystem::exists(sys / "device", ec)) return NetKind::Virtual;
  if (std::filesystem::exists(sys / "wireless", ec) || std::filesystem::exists(sys / "phy80211", ec))
    return NetKind::Wireless;
  return NetKind::Ethernet;
}

std::string DriverOf(const std::string& name) {
  std::error_code ec;
  const auto link = std::filesystem::read_symlink(
      std::filesystem::path("/sys/class/net") / name / "device" / "driver", ec);
  return ec ? std::string() : link.filename().string();
}

std::string Text(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  else if (sa->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  return buf;
}

}  // namespace

std::vector<NetInterface> ListNetInterfaces() {
  std::vector<NetInterface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  try {
    for (ifaddrs* it = list; it; it = it->ifa_next) {
      if (!it->ifa_name) continue;
      const std::string name = it->ifa_name;
      NetInterface* iface = nullptr;
      for (auto& known : out)
        if (known.name == name) iface = &known;
      if (!iface) {
        out.push_back({});
        iface = &out.back();
        iface->name = name;
        iface->description = DriverOf(name);
        iface->up = (it->ifa_flags & IFF_UP) && (it->ifa_flags & IFF_RUNNING);
        iface->kind = KindOf(name, it->ifa_flags);
      }
      if (!it->ifa_addr) continue;
      const int family = it->ifa_addr->sa_family;
      if (family != AF_INET && family != AF_INET6) continue;
      NetAddress a;
      a.v6 = family == AF_INET6;
      a.text = Text(it->ifa_addr);
      if (!a.v6 && it->ifa_netmask) a.mask = Text(it->ifa_netmask);
      iface->addresses.push_back(std::move(a));
    }
  } catch (...) {
    out.clear();
  }
  freeifaddrs(list);
  return out;
}

}  // namespace Pylonar::Sys
