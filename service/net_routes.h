// The IPv4 routing table and interfaces of the calling thread's network namespace, as route
// keeping needs them (rtnetlink): the routes of the main table, the route the kernel picks
// for an address, an interface's state, kind and preferred address, and host routes (/32)
// of our own made and removed.
//
// Addresses are 32-bit values holding the four octets in network order as they lie in
// memory (the first octet is the lowest byte).
//
// Host routes made here carry the routing protocol PinProtocol, so a route of ours is told
// apart from one that another program or the administrator made for the same address; a
// delete names that protocol and so never removes anyone else's route.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::Service {

inline constexpr uint8_t PinProtocol = 80;

struct RouteRow {
  uint32_t ifindex = 0;
  uint32_t destination = 0;
  uint8_t prefixLength = 0;
  uint32_t gateway = 0;  // 0: on-link
  uint32_t metric = 0;
  uint8_t protocol = 0;
  bool operator==(const RouteRow&) const = default;
};

struct InterfaceAddress {
  uint32_t address = 0;
  uint8_t prefixLength = 0;
};

class NetRoutes {
 public:
  virtual ~NetRoutes() = default;
  // The unicast routes of the main table; none when the table cannot be read.
  virtual std::optional<std::vector<RouteRow>> Routes() = 0;
  // The route the kernel would use for `destination`, as the table holds it (its own prefix
  // and next hop); none when there is no route.
  virtual std::optional<RouteRow> BestRoute(uint32_t destination) = 0;
  // Administratively up and carrying traffic.
  virtual bool InterfaceUp(uint32_t ifindex) = 0;
  // Whether the interface is backed by a hardware device; none when it cannot be read.
  virtual std::optional<bool> HardwareInterface(uint32_t ifindex) = 0;
  // The interface's first IPv4 address that is neither tentative, failed nor deprecated.
  virtual std::optional<InterfaceAddress> PreferredAddress(uint32_t ifindex) = 0;
  // Makes the host route destination/32 through `ifindex` (and `gateway` unless 0), metric 0,
  // protocol PinProtocol. `replace` renews a route of ours in place; otherwise an existing
  // route with the same key fails with EEXIST. 0 or an errno.
  virtual int AddHostRoute(uint32_t ifindex, uint32_t destination, uint32_t gateway, bool replace) = 0;
  // Removes that host route, but only when it is ours. 0 or an errno (ESRCH: none of ours).
  virtual int DeleteHostRoute(uint32_t ifindex, uint32_t destination, uint32_t gateway) = 0;
};

// Tells whether the interface of that name is a hardware one.
using HardwareTest = std::function<bool(const std::string& name)>;

// The system's test: the interface has a device behind it (/sys/class/net/<name>/device).
bool InterfaceHasDevice(const std::string& name);

// The kernel's table over rtnetlink. `hardware` replaces the system's test (tests name their
// own links, since /sys shows the interfaces of the namespace that mounted it).
std::unique_ptr<NetRoutes> MakeKernelRoutes(HardwareTest hardware = {});

// "a.b.c.d" of an address, and the address of a strict dotted text.
std::string AddressText(uint32_t address);
std::optional<uint32_t> ParseAddress(const std::string& text);

}  // namespace Pylonar::Service
