// The owner of a loopback connection's other end, as the kernel's socket diagnostics name it: an
// answer is taken only for the very socket asked about. The kernel's real answer is changed in
// one field on its way in (this program's recv stands before the C library's), as a faulty or
// hostile answer would be, and each such answer names no owner; the unchanged answer names this
// user.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "platform/socket_peer.h"
#include "platform/unique_fd.h"

namespace {

// What is done to the kernel's next answer on a netlink socket; empty: nothing.
std::function<void(inet_diag_msg&)> g_change;
std::atomic<bool> g_changing{false};

}  // namespace

extern "C" ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  using Recv = ssize_t (*)(int, void*, size_t, int);
  static const auto real = reinterpret_cast<Recv>(::dlsym(RTLD_NEXT, "recv"));
  const ssize_t got = real(fd, buffer, length, flags);
  if (got <= 0 || !g_changing.load()) return got;
  int domain = 0;
  socklen_t size = sizeof domain;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_NETLINK) return got;
  auto* h = static_cast<nlmsghdr*>(buffer);
  if (static_cast<size_t>(got) >= NLMSG_LENGTH(sizeof(inet_diag_msg)) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY)
    g_change(*static_cast<inet_diag_msg*>(NLMSG_DATA(h)));
  return got;
}

namespace Pylonar::Sys {
namespace {

// A loopback connection of this process: the accepted end (whose peer is asked about) and
// the connecting one.
struct Connection {
  UniqueFd listener, client, accepted;
  Connection() : listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &l) != 0)
      return;
    client.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    accepted.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
};

struct Changing {
  explicit Changing(std::function<void(inet_diag_msg&)> change) {
    g_change = std::move(change);
    g_changing = true;
  }
  ~Changing() {
    g_changing = false;
    g_change = nullptr;
  }
};

// An IPv4 address as the kernel writes it in an IPv6 answer: ::ffff:a.b.c.d.
void Mapped(__be32 (&a)[4], __be32 v4) {
  a[0] = a[1] = 0;
  a[2] = htonl(0xFFFF);
  a[3] = v4;
}

TEST(SocketOwnersTest, AnAnswerForAnotherSocketThanTheOneAskedAboutNamesNoOwner) {
  SocketOwners kernel;
  if (!kernel.Usable()) GTEST_SKIP() << "no socket diagnostics here";
  Connection c;
  ASSERT_TRUE(c.accepted.valid());
  ASSERT_EQ(kernel.PeerOf(c.accepted.get()), std::optional<uid_t>(::getuid())) << "the kernel's own answer";

  const auto one = [](__be16 port) { return htons(static_cast<uint16_t>(ntohs(port) + 1)); };
  const auto next = [](__be32 address) { return htonl(ntohl(address) + 1); };
  const struct Case {
    const char* what;
    std::function<void(inet_diag_msg&)> change;
    bool owned;
  } cases[] = {
      {"the peer's port one further", [&](inet_diag_msg& m) { m.id.idiag_sport = one(m.id.idiag_sport); }, false},
      {"this end's port one further", [&](inet_diag_msg& m) { m.id.idiag_dport = one(m.id.idiag_dport); }, false},
      {"the peer's address one further", [&](inet_diag_msg& m) { m.id.idiag_src[0] = next(m.id.idiag_src[0]); }, false},
      {"this end's address one further", [&](inet_diag_msg& m) { m.id.idiag_dst[0] = next(m.id.idiag_dst[0]); }, false},
      {"no socket (inode 0)", [](inet_diag_msg& m) { m.idiag_inode = 0; }, false},
      {"a family neither IPv4 nor IPv6", [](inet_diag_msg& m) { m.idiag_family = AF_UNIX; }, false},
      {"IPv6 with both addresses mapped: the same socket",
       [](inet_diag_msg& m) {
         m.idiag_family = AF_INET6;
         Mapped(m.id.idiag_src, m.id.idiag_src[0]);
         Mapped(m.id.idiag_dst, m.id.idiag_dst[0]);
       },
       true},
      {"IPv6 with the peer's address not mapped",
       [](inet_diag_msg& m) {
         m.idiag_family = AF_INET6;
         Mapped(m.id.idiag_src, m.id.idiag_src[0]);
         Mapped(m.id.idiag_dst, m.id.idiag_dst[0]);
         m.id.idiag_src[2] = htonl(0xFFFE);
       },
       false},
      {"IPv6 with this end's address a word off",
       [](inet_diag_msg& m) {
         m.idiag_family = AF_INET6;
         Mapped(m.id.idiag_src, m.id.idiag_src[0]);
         Mapped(m.id.idiag_dst, m.id.idiag_dst[0]);
         m.id.idiag_dst[1] = htonl(1);
       },
       false},
      {"IPv4 read as IPv6 unmapped", [](inet_diag_msg& m) { m.idiag_family = AF_INET6; }, false},
  };
  for (const Case& k : cases) {
    Changing changing(k.change);
    EXPECT_EQ(kernel.PeerOf(c.accepted.get()).has_value(), k.owned) << k.what;
  }
  EXPECT_EQ(kernel.PeerOf(c.accepted.get()), std::optional<uid_t>(::getuid())) << "the kernel's own answer, again";
}

}  // namespace
}  // namespace Pylonar::Sys
