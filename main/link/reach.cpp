#include "main/link/reach.h"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "main/base/prefs.h"
#include "main/base/platform_hooks.h"
#include "main/link/net.h"
#include "platform/netif/net_interfaces.h"
#include "platform/unique_fd.h"

namespace Pylonar::Link {
namespace {

std::mutex& PolicyLock() {
  static std::mutex m;
  return m;
}
std::set<std::pair<std::string, uint16_t>>& BridgeTargets() {
  static std::set<std::pair<std::string, uint16_t>> s;
  return s;
}

// The router's URLs, at its description address or else found by SSDP; false when there is
// none.
bool FindGateway(const std::string& url, UPNPUrls& urls, IGDdatas& data) {
  char lan[64] = {};
  if (!url.empty()) return UPNP_GetIGDFromUrl(url.c_str(), &urls, &data, lan, sizeof lan) != 0;
  int err = 0;
  UPNPDev* devices = upnpDiscover(2000, nullptr, nullptr, 0, 0, 2, &err);
  if (!devices) return false;
  const int found = UPNP_GetValidIGD(devices, &urls, &data, lan, sizeof lan);
  freeUPNPDevlist(devices);
  if (found == 0) return false;
  return true;
}

}  // namespace

namespace PylonarLink {

bool LocalServices::Has(uint16_t port) const {
  if (port != 0 && port == rdpPort) return true;
  return more.count(port) > 0;
}

void AllowBridgeTarget(const IpAddress& address, uint16_t port) {
  std::lock_guard lock(PolicyLock());
  BridgeTargets().insert({Unmapped(address).to_string(), port});
}

void RemoveBridgeTarget(const IpAddress& address, uint16_t port) {
  std::lock_guard lock(PolicyLock());
  BridgeTargets().erase({Unmapped(address).to_string(), port});
}

bool IsThisPc(const IpAddress& address) {
  const IpAddress a = Unmapped(address);
  if (a.is_loopback() || a.is_unspecified()) return true;
  if (a.is_v4() && a.to_v4().to_bytes()[0] == 127) return true;
  return TcpReach::IsOwnAddress(a);
}

bool MayBridgeTo(const IpAddress& address, uint16_t port, const LocalServices& services) {
  if (port == 0) return false;
  if (IsThisPc(address)) return services.Has(port);
  std::lock_guard lock(PolicyLock());
  return BridgeTargets().count({Unmapped(address).to_string(), port}) > 0;
}

bool MayProbe(const IpAddress& address, uint16_t port, const LocalServices& services) {
  if (port == 0 || !IsLocalAddress(address)) return false;
  if (IsThisPc(address)) return services.Has(port);
  return true;
}

}  // namespace PylonarLink

std::unique_ptr<TcpClient> TcpReach::TryConnect(const IpAddress& address, uint16_t port, int64_t timeoutMs) {
  try {
    return TcpClient::Connect(address, port, timeoutMs);
  } catch (...) {
    return nullptr;
  }
}

bool TcpReach::IsOwnAddress(const IpAddress& input) {
  try {
    if (input.is_loopback()) return false;
    const IpAddress a = Unmapped(input);
    if (a.is_loopback()) return false;
    for (const auto& iface : Sys::ListNetInterfaces())
      for (const auto& addr : iface.addresses) {
        auto own = PylonarLink::ParseAddress(addr.text);
        if (own && *own == a) return true;
        // Link-local addresses carry their scope; compare the bytes alone.
        if (own && own->is_v6() && a.is_v6() && own->to_v6().to_bytes() == a.to_v6().to_bytes()) return true;
      }
    return false;
  } catch (...) {
    return false;
  }
}

std::unique_ptr<TcpClient> TcpReach::Connect(const IpAddress& address, uint16_t port, int64_t timeoutMs,
                                             const PylonarLink::LocalServices& services) {
  if (!IsOwnAddress(address)) return TryConnect(address, port, timeoutMs);
  if (auto direct = TryConnect(address, port, 2000)) return direct;
  if (!services.Has(port)) return nullptr;
  const IpAddress loop = Unmapped(address).is_v6() ? IpAddress(boost::asio::ip::address_v6::loopback())
                                                   : IpAddress(boost::asio::ip::address_v4::loopback());
  auto client = TryConnect(loop, port, 3000);
  Base::Platform::Log("Reach: " + address.to_string() + " port " + std::to_string(port) + " refused; " +
                      loop.to_string() + (client ? " answered instead" : " did not answer either"));
  return client;
}

std::optional<std::string> Upnp::LocalAddress() {
  const Sys::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  std::optional<std::string> out;
  try {
    const std::string host = Base::Prefs::GetString(ProbeHostSetting, ProbeHostDefault);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) == 1 &&
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      sockaddr_in local{};
      socklen_t len = sizeof local;
      char buf[INET_ADDRSTRLEN] = {};
      if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
          ::inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf))
        out = buf;
    }
  } catch (...) {
    out.reset();
  }
  return out;
}

std::optional<std::string> Upnp::Map(uint16_t port, const std::string& protocol) {
  try {
    const auto local = LocalAddress();
    if (!local) return std::nullopt;
    UPNPUrls urls{};
    IGDdatas data{};
    if (!FindGateway(descriptionUrl_, urls, data)) return std::nullopt;
    std::optional<std::string> result;
    const std::string portText = std::to_string(port);
    const char* control = urls.controlURL;
    const char* service = data.first.servicetype;
    char client[64] = {}, intPort[16] = {}, desc[128] = {}, enabled[8] = {}, lease[16] = {};
    bool keep = false;
    if (UPNP_GetSpecificPortMappingEntry(control, service, portText.c_str(), protocol.c_str(), nullptr, client,
                                         intPort, desc, enabled, lease) == UPNPCOMMAND_SUCCESS &&
        client[0] != 0) {
      if (*local == client) {
        keep = true;
      } else {
        UPNP_DeletePortMapping(control, service, portText.c_str(), protocol.c_str(), nullptr);
      }
    }
    bool mapped = keep;
    if (!keep)
      mapped = UPNP_AddPortMapping(control, service, portText.c_str(), portText.c_str(), local->c_str(), Description,
                                   protocol.c_str(), nullptr, "0") == UPNPCOMMAND_SUCCESS;
    if (mapped) {
      lastMapped_.store(port);
      char external[64] = {};
      if (UPNP_GetExternalIPAddress(control, service, external) == UPNPCOMMAND_SUCCESS) {
        auto ip = PylonarLink::ParseAddress(external);
        result = ip && ip->is_v4() && !PylonarLink::IsLocalAddress(*ip) ? std::string(external) : std::string();
      } else {
        result = std::string();
      }
    }
    FreeUPNPUrls(&urls);
    return result;
  } catch (...) {
    return std::nullopt;
  }
}

void Upnp::Unmap() {
  const uint16_t port = lastMapped_.exchange(0);
  if (port == 0) return;
  try {
    UPNPUrls urls{};
    IGDdatas data{};
    if (!FindGateway(descriptionUrl_, urls, data)) return;
    const std::string portText = std::to_string(port);
    UPNP_DeletePortMapping(urls.controlURL, data.first.servicetype, portText.c_str(), Tcp, nullptr);
    UPNP_DeletePortMapping(urls.controlURL, data.first.servicetype, portText.c_str(), Udp, nullptr);
    FreeUPNPUrls(&urls);
  } catch (...) {
  }
}

}  // namespace Pylonar::Link
