// Who owns the other end of a loopback connection or datagram: the kernel's socket tables
// (/proc/net/tcp, tcp6, udp, udp6) give the user of every local socket. A port on 127.0.0.1
// is open to every user of the machine; a service meant for this user alone checks the
// sender's socket with these.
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

enum class SocketTable { Tcp, Udp };

// The user of the local socket whose own end is `local` (a UDP socket bound to any address on
// that port counts), and for TCP whose far end is `remote`; none when no socket or sockets of
// more than one user match, or the tables cannot be read.
std::optional<uid_t> LocalSocketUser(SocketTable table, Endpoint local, std::optional<Endpoint> remote = std::nullopt);

// An accepted TCP connection comes from a socket of this process's user on this machine.
bool PeerIsThisUser(int connectedFd);

// The tables LocalSocketUser reads (tests point them at files of their own).
struct SocketTables {
  static inline std::string Tcp = "/proc/net/tcp", Tcp6 = "/proc/net/tcp6";
  static inline std::string Udp = "/proc/net/udp", Udp6 = "/proc/net/udp6";
};

}  // namespace Pylonar::Sys
