/*
 * Asks the kernel over netlink which user owns the far end of an IPv4 TCP connection. PeerOf takes
 * both addresses from the descriptor, sends them swapped as a request, and reads until an answer
 * carries the request's sequence number. Same must then confirm the 4-tuple before the uid is
 * used; a failure on the way gives nullopt. The netlink socket and the counter are shared by
 * successive calls, so calls on one object must not overlap.
 */
#include "platform/socket_peer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace Pylonar::Sys {
namespace {

// Whether the kernel's answer is for the asked 4-tuple, as an IPv4 socket or as an IPv6 one
// connected to the address mapped.
bool Same(const inet_diag_msg& m, const sockaddr_in& peer, const sockaddr_in& mine) {
  if (m.id.idiag_sport != peer.sin_port || m.id.idiag_dport != mine.sin_port) return false;
  auto address = [&](const __be32(&a)[4], uint32_t want) {
    if (m.idiag_family == AF_INET) return a[0] == want;
    return m.idiag_family == AF_INET6 && a[0] == 0 && a[1] == 0 && a[2] == htonl(0xFFFF) && a[3] == want;
  };
  return address(m.id.idiag_src, peer.sin_addr.s_addr) && address(m.id.idiag_dst, mine.sin_addr.s_addr);
}

}  // namespace

SocketOwners::SocketOwners() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
  // One second at most for each recv; without it a missing answer would block PeerOf for ever.
  timeval limit{1, 0};
  if (fd_) ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

std::optional<uid_t> SocketOwners::PeerOf(int fd) {
  sockaddr_in peer{}, mine{};
  socklen_t pl = sizeof peer, ml = sizeof mine;
  if (!fd_ || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &ml) != 0 || peer.sin_family != AF_INET ||
      mine.sin_family != AF_INET)
    return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.header.nlmsg_seq = ++sequence_;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0U;
  // Seen from the peer, its own port is the source. For a service on port 8080 reached from port
  // 50000, the request names source 50000 and destination 8080.
  ask.request.id.idiag_sport = peer.sin_port;
  ask.request.id.idiag_dport = mine.sin_port;
  ask.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  ask.request.id.idiag_dst[0] = mine.sin_addr.s_addr;
  ask.request.id.idiag_cookie[0] = ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof ask))
    return std::nullopt;
  alignas(nlmsghdr) char answer[8192];
  for (;;) {
    ssize_t n = ::recv(fd_.get(), answer, sizeof answer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    // NLMSG_OK and NLMSG_NEXT written out: the macros compare the length's sign both ways.
    size_t left = static_cast<size_t>(n);
    // A length below the header's size could stop the walk from advancing, and one above `left`
    // would lead past the received bytes.
    const auto whole = [&left](const nlmsghdr* h) {
      return left >= sizeof(nlmsghdr) && h->nlmsg_len >= sizeof(nlmsghdr) && h->nlmsg_len <= left;
    };
    for (auto* h = reinterpret_cast<nlmsghdr*>(answer); whole(h);
         left -= std::min<size_t>(left, NLMSG_ALIGN(h->nlmsg_len)),
               h = reinterpret_cast<nlmsghdr*>(reinterpret_cast<char*>(h) + NLMSG_ALIGN(h->nlmsg_len))) {
      // If the whole datagram is stale, the outer loop receives again.
      if (h->nlmsg_seq != sequence_) continue;  // the late answer to an earlier ask
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (!Same(*m, peer, mine) || m->idiag_inode == 0) return std::nullopt;
      return m->idiag_uid;
    }
  }
}

}  // namespace Pylonar::Sys
