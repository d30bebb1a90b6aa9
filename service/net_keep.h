// Route keeping: the main program names peer addresses (IPv4) that must not travel through
// a VPN; for as long as a VPN would carry one of them, a host route (/32) through the
// physical default route (the base) pins it outside the VPN. Pins are checked on every
// route or interface change and every 5000 ms while there is work, and removed when they
// are no longer wanted, when the base changes and when the service stops.
//
// Registrations belong to client processes and live 120000 ms from their last renewal.
// Linux routes have no lifetime of their own: the pins are recorded in VpnKeepRoutes so that
// the next start removes what a crash left behind, and only routes of ours
// (PinProtocol) are ever removed.
#pragma once

#include <bit>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/net_routes.h"

namespace Pylonar::Service {

inline constexpr int64_t LeaseMs = 120000;
inline constexpr int64_t RenewMs = 60000;
inline constexpr int64_t HourSetMs = 3600000;
inline constexpr int64_t BackoffMs = 30000;
inline constexpr int64_t KeepPeriodMs = 5000;
inline constexpr size_t MaxRequestAddresses = 32;
inline constexpr size_t MaxPins = 32;
inline constexpr size_t HourSetCap = 64;
// An address from its four octets, in memory order (this is a little-endian build).
static_assert(std::endian::native == std::endian::little);
constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t{a} | uint32_t{b} << 8 | uint32_t{c} << 16 | uint32_t{d} << 24;
}
// The probe for "the VPN holds the default route": an address of a documentation range.
inline constexpr uint32_t ProbeAddress = Ip(198, 51, 100, 1);

using NetLog = std::function<void(const char* word, const char* detail, uint32_t number)>;

struct BaseRoute {
  uint32_t ifindex = 0;
  uint32_t gateway = 0;
  uint32_t local = 0;
  uint32_t network = 0;
  uint32_t mask = 0;
};

// Whether an address may be pinned through `base` (documentation, loopback, multicast,
// link-local and the base network's own network and broadcast addresses never; private and
// shared ranges only inside the base network and not the base's own address).
bool AddressAccepted(uint32_t address, const BaseRoute& base);

// "a.b.x.x": the address as route keeping logs it.
std::string MaskedAddress(uint32_t address);

class RouteKeeper {
 public:
  RouteKeeper(NetRoutes& routes, NetLog log);

  // A register request of process `pid` (the 'R' request of the Net socket): the reply.
  // `allowed` is the VpnKeep switch.
  std::string Register(uint32_t pid, const std::vector<uint32_t>& addresses, bool allowed);
  // One evaluation of every pin at the clock's current tick.
  void Evaluate();
  // Removes the host routes a previous run recorded in VpnKeepRoutes.
  void RemoveLeftovers();
  // Unpins everything ("vpnkeep-unpin-all stop").
  void Stop();
  // No registration and no pin: nothing to check until something changes.
  bool Idle();

  std::vector<uint32_t> PinnedAddresses();

 private:
  struct Registration {
    std::vector<uint32_t> addresses;
    int64_t leaseUntil = 0;
  };
  struct Pin {
    uint32_t ifindex = 0;
    uint32_t gateway = 0;
    uint32_t virtualIf = 0;
    int64_t renewedAt = 0;
    std::optional<RouteRow> before;  // the best route as it was before the pin
  };

  std::optional<BaseRoute> FindBaseRoute();
  bool IsHardware(uint32_t ifindex);
  void UnpinAllLocked(const char* word);
  void UnpinLocked(uint32_t address, const Pin& pin);
  void LogOnce(uint32_t address, const char* word, uint32_t number);
  void Save();
  uint32_t PinGateway(uint32_t address) const;

  NetRoutes& routes_;
  NetLog log_;
  std::recursive_mutex mu_;
  std::optional<BaseRoute> base_;
  std::map<uint32_t, Registration> registrations_;
  std::map<uint32_t, Pin> pins_;
  std::map<uint32_t, int64_t> hourSet_, backoff_;
  std::set<uint32_t> foreign_;
  std::map<uint32_t, std::string> logMemory_;
};

// The worker of the service process: evaluates on network changes and every 5000 ms while
// there is work, and serves the Net socket.
class RouteKeepWorker {
 public:
  RouteKeepWorker(std::unique_ptr<NetRoutes> routes, NetLog log);
  ~RouteKeepWorker();
  void Start();
  void Stop();
  RouteKeeper& Keeper() { return keeper_; }

 private:
  class Impl;
  std::unique_ptr<NetRoutes> routes_;
  RouteKeeper keeper_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Pylonar::Service
