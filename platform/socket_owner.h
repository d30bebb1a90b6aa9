// Who sent a datagram to a loopback port: the kernel's UDP socket tables (/proc/net/udp and
// udp6) give the user of every local socket. A UDP port on 127.0.0.1 takes datagrams from every
// user of the machine; a service meant for this user alone checks the sender's socket with
// this. (TCP connections: platform/usbip/tcp_table.h.)
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Pylonar::Sys {

// An IPv4 endpoint in host byte order.
struct Endpoint {
  uint32_t address = 0;
  uint16_t port = 0;
};

// The user of the local UDP socket bound to `from` (or to any address on its port); none when
// no socket or sockets of more than one user match, or the tables cannot be read.
std::optional<uid_t> UdpSenderUser(Endpoint from);

// The tables UdpSenderUser reads (tests point them at files of their own).
struct UdpTables {
  static inline std::string V4 = "/proc/net/udp", V6 = "/proc/net/udp6";
};

}  // namespace Pylonar::Sys
