// What the RDP viewer needs to know of the local network: whether the connection is metered
// and the frame cap the person chose for that case (applied and lifted while sessions run),
// a snapshot of this PC's IPv4 addresses to tell after a drop that the PC moved to another
// network, and whether an address lies in a local subnet.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "main/metering/network_cost.h"
#include "platform/netif/net_interfaces.h"

namespace Pylonar::Rdp {

// Whether the network is metered, over a source of network costs. The RDP views get one in
// their neighbours; none means that nothing is metered.
class MeteredNet {
 public:
  static constexpr const char* FrameCapKey = "rdpMeteredFrameCap";
  static constexpr const char* FrameCapDefault = "15";

  using Handler = std::function<void()>;

  // `source` (none: nothing is metered) outlives this object.
  explicit MeteredNet(Metering::INetworkCost* source);
  ~MeteredNet();
  MeteredNet(const MeteredNet&) = delete;
  MeteredNet& operator=(const MeteredNet&) = delete;

  bool IsMetered() const;
  static bool IsMeteredCost(uint32_t cost);
  // The cap for the current network: 0 = none.
  int32_t FrameCap() const;
  static int32_t ParseCap(const std::string& text);
  // Handlers run on the source's thread. Watch returns the handle for Unwatch.
  int64_t Watch(Handler handler);
  void Unwatch(int64_t id);

 private:
  struct Watchers;
  std::shared_ptr<Watchers> w_;
};

enum class RouteKind { Lan, Internet, Relay, Own };

class RouteWatch {
 public:
  static constexpr const char* Separator = ",";
  static constexpr const char* Failed = "?";
  // This PC's IPv4 addresses on interfaces that are up, other than loopback and tunnels.
  static std::string Snapshot();
  static std::string SnapshotOf(const std::vector<Sys::NetInterface>& interfaces);
  void Store() { snapshot_ = Snapshot(); }
  void Store(std::string snapshot) { snapshot_ = std::move(snapshot); }
  bool Changed(RouteKind kind) const { return Changed(kind, Snapshot()); }
  bool Changed(RouteKind kind, const std::string& now) const;

 private:
  std::optional<std::string> snapshot_;
};

// Whether an IPv4 address lies in the subnet of an address of a local interface that is up
// and not a loopback.
class LocalSubnet {
 public:
  static bool Has(const std::string& address);
  static bool Has(const std::string& address, const std::vector<Sys::NetInterface>& interfaces);
};

}  // namespace Pylonar::Rdp
