// Stream sockets of the USB/IP relays: the kernel's TCP socket table through sock_diag (NETLINK_SOCK_DIAG, inet_diag): the
// listeners on a port, the owner of one connection, and which processes hold a socket.
// Processes are found through /proc/<pid>/fd; a process this one may not look into is not
// seen, so a socket whose holder is not seen reports only its user.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::Sys {

struct TcpSocket {
  uint64_t inode = 0;
  uid_t uid = 0;
  bool v6 = false;
};

// Every IPv4 and IPv6 listener on `port`; none when the table could not be read.
std::optional<std::vector<TcpSocket>> TcpListeners(uint16_t port);
// The connected socket whose local port is `localPort` and remote port `remotePort`.
std::optional<TcpSocket> TcpConnection(uint16_t localPort, uint16_t remotePort);
// The processes that hold the socket with this inode (ascending).
std::vector<pid_t> SocketHolders(uint64_t inode);

}  // namespace Pylonar::Sys
