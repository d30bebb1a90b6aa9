// Looks for machines on this PC's local /24 IPv4 network that accept TCP connections on a
// port, names them through reverse DNS or a NetBIOS node status query, and reports every find
// at once through a callback (on the thread that finished the probe).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "platform/net_socket/net_socket.h"

namespace Pylonar::Network {

class LanFinder {
 public:
  struct Found {
    std::string Address;
    std::optional<std::string> Name;
    bool operator==(const Found&) const = default;
  };

  // Thrown by Scan when it was cancelled.
  class Cancelled : public std::runtime_error {
   public:
    Cancelled() : std::runtime_error("LanFinder: scan cancelled") {}
  };

  static constexpr int Width = 48;
  static constexpr int64_t ConnectTimeoutMs = 450;
  static constexpr int64_t DnsTimeoutMs = 1000;
  static constexpr int64_t NetbiosTimeoutMs = 500;
  static constexpr uint16_t NetbiosPort = 137;

  // The number of responders, or -1 when this PC has no usable LAN address.
  static int32_t Scan(int32_t port, const std::function<void(const Found&)>& callback, std::stop_token cancel = {});
  static bool Open(Sys::Ipv4 address, int32_t port, std::stop_token cancel = {});
  static std::optional<std::string> DnsName(Sys::Ipv4 address);
  static std::optional<std::string> NetbiosName(Sys::Ipv4 address);
  static std::optional<Sys::Ipv4> LocalAddress();

  // The 50-byte node status request and the reading of its reply.
  static std::string NodeStatusRequest();
  static std::optional<std::string> NameFromNodeStatus(const std::string& reply);
  // Names of virtual, VPN and similar adapters that the local address never comes from.
  static const std::array<const char*, 7>& AdapterWords();
};

}  // namespace Pylonar::Network
