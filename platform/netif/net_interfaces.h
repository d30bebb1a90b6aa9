// This PC's network interfaces as the link layer sees them: name, state, kind and the
// unicast addresses with their masks, in the order the system lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Pylonar::Sys {

enum class NetKind {
  Loopback,
  Ethernet,   // a wired adapter backed by a device
  Wireless,   // an IEEE 802.11 adapter
  Virtual,    // bridges, veth, tunnels, VPN and container interfaces
};

struct NetAddress {
  bool v6 = false;
  std::string text;  // "192.168.1.20", "fe80::1"
  std::string mask;  // "255.255.255.0" for IPv4, empty for IPv6
};

struct NetInterface {
  std::string name;
  std::string description;  // the driver name when the system knows one, else empty
  bool up = false;          // administratively up and carrying traffic
  NetKind kind = NetKind::Virtual;
  std::vector<NetAddress> addresses;
};

// The interfaces of the calling thread's network namespace. Never throws; empty on failure.
std::vector<NetInterface> ListNetInterfaces();

}  // namespace Pylonar::Sys
