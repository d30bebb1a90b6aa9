// Reaching and being reached: TCP connections to addresses a phone names, the ports of this
// PC's own services that linked devices may reach, and port mappings on the home router
// through UPnP.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "main/link/tcp_client.h"

namespace Pylonar::Link {

namespace PylonarLink {

// This PC's services that linked devices may reach on this PC itself (through its own
// addresses or the loopback address): the Remote Desktop port, and the further ports the
// receiver names (none in the program; a test names a listener of its own). Nothing else on
// this PC is offered to peers, so a linked device never reaches services bound to loopback
// only (the built-in RDP host is reached through the desktop request and its UDP port, not a
// bridge).
struct LocalServices {
  int32_t rdpPort = 0;  // the program's is RemoteDesktopPeers::RdpPort
  std::set<uint16_t> more;
  bool Has(uint16_t port) const;
};

// Hosts on the LAN that a bridge may reach for a linked device (saved hosts routed through
// this PC). Without an entry, no LAN host is bridged: this PC is never an open relay.
void AllowBridgeTarget(const IpAddress& address, uint16_t port);
void RemoveBridgeTarget(const IpAddress& address, uint16_t port);

// Loopback, or an address of one of this PC's interfaces.
bool IsThisPc(const IpAddress& address);
// Whether a TCP bridge may carry a peer's traffic to this end point, this PC's local services
// being `services`.
bool MayBridgeTo(const IpAddress& address, uint16_t port, const LocalServices& services);
// Whether a reachability probe may check this end point: a local address of another host,
// or one of this PC's local `services`.
bool MayProbe(const IpAddress& address, uint16_t port, const LocalServices& services);

}  // namespace PylonarLink

class TcpReach {
 public:
  // To an address of this PC that refuses, the loopback address is tried instead, but only for
  // a port of this PC's local `services`.
  static std::unique_ptr<TcpClient> Connect(const IpAddress& address, uint16_t port, int64_t timeoutMs,
                                            const PylonarLink::LocalServices& services);
  static std::unique_ptr<TcpClient> TryConnect(const IpAddress& address, uint16_t port, int64_t timeoutMs);
  static bool IsOwnAddress(const IpAddress& address);
};

class Upnp {
 public:
  static constexpr const char* Tcp = "TCP";
  static constexpr const char* Udp = "UDP";
  static constexpr const char* Description = "Pylonar device link";
  // The public host that LocalAddress aims a UDP socket at (no datagram is sent).
  static constexpr const char* ProbeHostSetting = "upnpProbeHost";
  static constexpr const char* ProbeHostDefault = "9.9.9.9";

  // The router found at its description address; empty (the default) finds it by SSDP.
  explicit Upnp(std::string descriptionUrl = {}) : descriptionUrl_(std::move(descriptionUrl)) {}

  // The router's public IPv4 address: empty when it reports none, a private or an IPv6 one;
  // none when the mapping could not be made.
  std::optional<std::string> Map(uint16_t port, const std::string& protocol);
  // Removes the mappings of the port this object mapped last, for both protocols.
  void Unmap();
  static std::optional<std::string> LocalAddress();

 private:
  const std::string descriptionUrl_;
  std::atomic<uint16_t> lastMapped_{0};
};

}  // namespace Pylonar::Link
