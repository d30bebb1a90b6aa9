// What the UDP video path and the raw UDP tunnel use of services that other areas provide:
// route keeping around an active VPN (core services) and the phone link's switch and UDP
// targets. The application builds one set at start-up and gives it to the objects that use it
// (each keeps its own copy); an empty function means the service is absent (route keeping off,
// phone link off, no tunnel targets).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Pylonar::Link {

class UdpSocket;
class TunnelRawUdp;

// A registration of addresses that must stay outside an active VPN; destroying it ends the
// registration.
class RouteKeepHandle {
 public:
  virtual ~RouteKeepHandle() = default;
};

struct UdpNeighbours {
  // Route keeping: (address provider, recompute at once) -> release handle.
  std::function<std::unique_ptr<RouteKeepHandle>(std::function<std::vector<std::string>()>, bool)> Keep;
  // Asks route keeping to recompute the kept routes.
  std::function<void()> Refresh;
  // Binds the socket's traffic to the physical interface while route keeping is on.
  std::function<void(int fd)> Bypass;

  // Whether the phone link is switched on.
  std::function<bool()> PhoneLinkEnabled;
  // A UDP socket connected to an allowed tunnel target (host text, port), or null. The phone
  // link decides which targets are allowed.
  std::function<std::shared_ptr<UdpSocket>(const std::string&, int)> OpenUdpTarget;
  // The raw UDP tunnel, which the video path lends the link port while it holds it (none: no
  // tunnel shares the port).
  std::shared_ptr<TunnelRawUdp> Tunnel;

  // Wrappers that do nothing (or refuse) when the service is absent.
  std::unique_ptr<RouteKeepHandle> KeepRoutes(std::function<std::vector<std::string>()> provider, bool now) const {
    return Keep ? Keep(std::move(provider), now) : nullptr;
  }
  void RefreshRoutes() const {
    if (Refresh) Refresh();
  }
  void BypassVpn(int fd) const {
    if (Bypass) Bypass(fd);
  }
  bool IsPhoneLinkEnabled() const { return PhoneLinkEnabled && PhoneLinkEnabled(); }
  std::shared_ptr<UdpSocket> OpenTarget(const std::string& host, int port) const {
    return OpenUdpTarget ? OpenUdpTarget(host, port) : nullptr;
  }
};

}  // namespace Pylonar::Link
