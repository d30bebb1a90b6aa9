// The sender of a loopback datagram, against real sockets of this user and of another one (a
// child that changed its user), and the table lines a kernel writes.
#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

namespace Pylonar::Sys {
namespace {

// Port 0 leaves the choice of a free port to the kernel at bind; PortOf reads it back afterwards.
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// The caller owns the descriptor and closes it. A stream socket also listens, as nothing could
// connect to it otherwise.
int Bound(int type) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  if (type == SOCK_STREAM) {
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// Runs `reach` in a child that became the user one above this process's, and keeps the child
// (and its sockets) until `check` has run; false when the child could not change its user.
bool AsTheNextUser(const std::function<void()>& reach, const std::function<void()>& check) {
  // Two one-byte signals: `ready` carries the child's verdict to the parent, `done` holds the
  // child until the parent has checked.
  int ready[2], done[2];
  if (::pipe(ready) != 0 || ::pipe(done) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the user is no longer root, the process may not change its group.
    // Run as user 0, the child becomes user 1.
    char ok = ::setgid(::getegid() + 1) == 0 && ::setuid(::geteuid() + 1) == 0 ? 1 : 0;
    // `reach` works on the child's copy of memory, so only its effects in the kernel, such as a
    // sent datagram or an open socket, are seen by the parent.
    if (ok) reach();
    (void)!::write(ready[1], &ok, 1);
    char b;
    (void)!::read(done[0], &b, 1);
    ::_exit(0);
  }
  char ok = 0;
  (void)!::read(ready[0], &ok, 1);
  // The child is still blocked on `done` here, so its sockets are open and stand in the kernel's
  // table.
  if (ok) check();
  (void)!::write(done[1], "x", 1);
  ::waitpid(child, nullptr, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  return ok != 0;
}

TEST(SocketOwner, ADatagramsSenderIsFoundByItsPortOrItsAnyAddress) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user needs a process that may change its user";
  const int receiver = Bound(SOCK_DGRAM);
  const uint16_t port = PortOf(receiver);
  auto from = [&] {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    char b;
    // Blocks until a datagram is there, so the parent needs no other wait for the sender.
    EXPECT_EQ(::recvfrom(receiver, &b, 1, 0, reinterpret_cast<sockaddr*>(&a), &n), 1);
    return Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
  };
  auto send = [port](bool anyAddress) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in own = Loopback(0);
    if (anyAddress) own.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own);
    sockaddr_in a = Loopback(port);
    (void)::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Returned open on purpose: a closed socket leaves the table, and UdpSenderUser would find
    // nobody.
    return fd;
  };
  for (bool any : {false, true}) {
    const int mine = send(any);
    EXPECT_EQ(UdpSenderUser(from()), ::geteuid()) << any;
    ::close(mine);
    ASSERT_TRUE(AsTheNextUser([&] { send(any); },
                              [&] {
                                const auto user = UdpSenderUser(from());
                                // A failed ASSERT in this lambda returns from the lambda alone, so
                                // AsTheNextUser still releases the child and waits for it.
                                ASSERT_TRUE(user) << any;
                                EXPECT_EQ(*user, ::geteuid() + 1) << any;
                              }));
  }
  ::close(receiver);
}

TEST(SocketOwner, TableLinesAreReadStrictly) {
  // The process id keeps runs going on at the same time out of each other's files.
  const auto folder = std::filesystem::temp_directory_path() / ("socket-owner-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // Collect drops the first line unread; without a header the first socket would be lost.
  const std::string header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  auto table = [&](const std::string& name, const std::string& lines) {
    // The stream is a temporary, closed at the end of this statement, so the lines are in the file
    // before its path is handed out.
    std::ofstream(folder / name) << header << lines;
    return (folder / name).string();
  };
  const std::string rest = " 00000000:0000 07 00000000:00000000 00:00000000 00000000  ";
  // Addresses are written as a little-endian machine prints them: 0100007F goes through ntohl to
  // 0x7F000001, 127.0.0.1. Port 2001 has two owners, 1001 and 1002, which makes a set of two and
  // so no answer.
  UdpTables::V4 = table("udp", "   0: 00000000:2000" + rest + "1000        0 1\n" +
                                   "   1: 0100007F:2001" + rest + "1001        0 2\n" +
                                   "   2: 0100007F:2001" + rest + "1002        0 3\n" +
                                   "   3: 0100007F:2003" + rest + "1003        0 4\n" +
                                   "   4: 0200007F:2004" + rest + "1004        0 5\n");
  // The first address splits into the words 0, 0, FFFF0000 and 0100007F, which is
  // ::ffff:127.0.0.1. The second ends in 01000000, which is ::1: neither any address nor a mapped
  // one, so ParseEndpoint gives none.
  UdpTables::V6 = table("udp6", "   0: 0000000000000000FFFF00000100007F:2005 00000000000000000000000000000000:0000 07 "
                                "00000000:00000000 00:00000000 00000000  1005        0 6\n"
                                "   1: 00000000000000000000000001000000:2006 00000000000000000000000000000000:0000 07 "
                                "00000000:00000000 00:00000000 00000000  1006        0 7\n");
  const uint32_t lo = 0x7F000001;
  struct Case {
    const char* what;
    Endpoint from;
    std::optional<uid_t> user;
  } cases[] = {
      {"a socket on any address", {lo, 0x2000}, 1000},
      {"two users on one port", {lo, 0x2001}, std::nullopt},
      {"bound to the sender's address", {lo, 0x2003}, 1003},
      {"the next port", {lo, 0x2003 + 1}, std::nullopt},
      {"bound to another loopback address", {lo, 0x2004}, std::nullopt},
      {"an IPv4-mapped address", {lo, 0x2005}, 1005},
      {"::1 is no IPv4 sender", {lo, 0x2006}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(UdpSenderUser(c.from), c.user) << c.what;
  // The paths are shared by the whole process, so they go back to the kernel's tables for later
  // tests. The loop uses EXPECT, so a failed case still gets here.
  UdpTables::V4 = "/proc/net/udp";
  UdpTables::V6 = "/proc/net/udp6";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace Pylonar::Sys
