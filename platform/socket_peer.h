// Who holds the other end of a loopback TCP connection: the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG), asked for one socket by its exact 4-tuple. No table of the machine's
// sockets is read, so a check costs the same however many connections there are. A service on
// 127.0.0.1 meant for this user alone checks each connection's peer with this. (UDP senders:
// socket_owner.h.)
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "platform/unique_fd.h"

namespace Pylonar::Sys {

// One netlink socket of the diagnostics; one thread uses one.
class SocketOwners {
 public:
  SocketOwners();
  SocketOwners(const SocketOwners&) = delete;
  SocketOwners& operator=(const SocketOwners&) = delete;
  bool Usable() const { return fd_.valid(); }

  // The user owning the other end of the loopback connection `fd`: the socket whose local
  // side is this connection's remote one and whose remote side is this connection's local
  // one. None when the kernel knows no such socket, answers for another one, or the peer's
  // socket is no longer open in any process (what remains of a closed socket answers as
  // root's).
  std::optional<uid_t> PeerOf(int fd);

 private:
  UniqueFd fd_;
  uint32_t sequence_ = 0;
};

}  // namespace Pylonar::Sys
