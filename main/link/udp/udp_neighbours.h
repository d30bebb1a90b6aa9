// What the UDP video path and the raw UDP tunnel use of services that other areas provide:
// route keeping around an active VPN (core services) and the phone link's switch and UDP
// targets. The application fills the slots at start-up; an empty slot means the service is
// absent (route keeping off, phone link off, no tunnel targets).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/base/hook_slot.h"

namespace Pylonar::Link {

class UdpSocket;

// A registration of addresses that must stay outside an active VPN; destroying it ends the
// registration.
class RouteKeepHandle {
 public:
  virtual ~RouteKeepHandle() = default;
};

struct UdpNeighbours {
  // Route keeping: (address provider, recompute at once) -> release handle.
  inline static Base::HookSlot<std::unique_ptr<RouteKeepHandle>(std::function<std::vector<std::string>()>, bool)> Keep;
  // Asks route keeping to recompute the kept routes.
  inline static Base::HookSlot<void()> Refresh;
  // Binds the socket's traffic to the physical interface while route keeping is on.
  inline static Base::HookSlot<void(int fd)> Bypass;

  // Whether the phone link is switched on.
  inline static Base::HookSlot<bool()> PhoneLinkEnabled;
  // A UDP socket connected to an allowed tunnel target (host text, port), or null. The phone
  // link decides which targets are allowed.
  inline static Base::HookSlot<std::shared_ptr<UdpSocket>(const std::string&, int)> OpenUdpTarget;

  // Convenience wrappers that do nothing when the slot is empty.
  static std::unique_ptr<RouteKeepHandle> KeepRoutes(std::function<std::vector<std::string>()> provider, bool now) {
    auto fn = Keep.Get();
    return fn ? fn(std::move(provider), now) : nullptr;
  }
  static void RefreshRoutes() {
    if (auto fn = Refresh.Get()) fn();
  }
  static void BypassVpn(int fd) {
    if (auto fn = Bypass.Get()) fn(fd);
  }
  static bool IsPhoneLinkEnabled() {
    auto fn = PhoneLinkEnabled.Get();
    return fn && fn();
  }
};

}  // namespace Pylonar::Link
