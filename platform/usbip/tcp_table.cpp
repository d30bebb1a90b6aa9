/*
 * Reads the kernel's TCP tables over a netlink socket and turns matching rows into inode, user and
 * address family. Both port lookups run one dump per address family through a shared helper, which
 * hands rows to a callback and reports whether the dump reached its end. The listener query gives
 * up on an incomplete dump, while the connection query goes by whether a row matched. The inode of
 * a result is the key that the /proc scan compares with descriptor links.
 */
#include "platform/usbip/tcp_table.h"
// The kernel's netlink macros cast away const and mix signed and unsigned lengths.
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wsign-compare"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/unique_fd.h"

namespace Pylonar::Sys {

namespace {

// Dumps the TCP sockets of `family` in `states`; false when the table could not be read.
bool Dump(int family, uint32_t states, const std::function<void(const inet_diag_msg&)>& each) {
  const UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return false;
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  msg.req.sdiag_family = static_cast<uint8_t>(family);
  msg.req.sdiag_protocol = IPPROTO_TCP;
  // A bit mask with one bit per TCP state number: TCP_LISTEN is 10, so its mask is 0x400.
  msg.req.idiag_states = states;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return false;
  // Netlink headers are read in place from this buffer, so it needs their alignment.
  alignas(nlmsghdr) char buf[32768];
  // Set only by NLMSG_DONE. On false, `each` may already have seen some rows.
  bool ok = false;
  for (bool done = false; !done;) {
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) {
        ok = true;
        done = true;
        break;
      }
      if (h->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      // Too short to hold the struct read below; `continue` still steps to the next message.
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      each(*reinterpret_cast<const inet_diag_msg*>(NLMSG_DATA(h)));
    }
  }
  return ok;
}

}  // namespace

std::optional<std::vector<TcpSocket>> TcpListeners(uint16_t port) {
  std::vector<TcpSocket> out;
  for (int family : {AF_INET, AF_INET6}) {
    bool ok = Dump(family, 1u << TCP_LISTEN, [&](const inet_diag_msg& m) {
      // Ports in the table are in network byte order: 3240 (0x0CA8) would read as 0xA80C on a
      // little-endian machine without ntohs.
      if (ntohs(m.id.idiag_sport) == port) out.push_back({m.idiag_inode, m.idiag_uid, family == AF_INET6});
    });
    // Rows already collected are dropped, so an empty vector means that both tables were read and
    // nobody listens.
    if (!ok) return std::nullopt;
  }
  return out;
}

std::optional<TcpSocket> TcpConnection(uint16_t localPort, uint16_t remotePort) {
  std::optional<TcpSocket> found;
  for (int family : {AF_INET, AF_INET6}) {
    Dump(family, (1u << TCP_ESTABLISHED) | (1u << TCP_SYN_SENT) | (1u << TCP_CLOSE_WAIT), [&](const inet_diag_msg& m) {
      // Ports are seen from the socket's own side. Over loopback both ends are in the table with
      // ports swapped: (40000, 3240) finds the client's end and (3240, 40000) the server's.
      if (!found && ntohs(m.id.idiag_sport) == localPort && ntohs(m.id.idiag_dport) == remotePort) {
        found = TcpSocket{m.idiag_inode, m.idiag_uid, family == AF_INET6};
      }
    });
    if (found) break;
  }
  return found;
}

std::vector<pid_t> SocketHolders(uint64_t inode) {
  std::vector<pid_t> out;
  if (inode == 0) return out;
  std::string want = "socket:[" + std::to_string(inode) + "]";
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;
    while (dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      char link[64];
      ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, link, sizeof link - 1);
      // readlinkat adds no terminator, so length and bytes are compared. The wanted text has at
      // most 29 characters, so a target cut off at 63 cannot match.
      if (n > 0 && static_cast<size_t>(n) == want.size() && std::memcmp(link, want.data(), want.size()) == 0) {
        out.push_back(static_cast<pid_t>(pid));
        // One matching descriptor is enough; this keeps a process from being listed twice.
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace Pylonar::Sys
