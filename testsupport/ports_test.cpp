// A port drawn for a program that binds it later lies below the range the kernel hands out on
// its own and is free on every address: one held on another loopback address is never drawn.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <vector>

#include "platform/files.h"
#include "testsupport/helpers.h"

#include <gtest/gtest.h>

namespace Pylonar::Tests {
namespace {

unsigned FirstEphemeral() {
  unsigned low = 0;
  std::istringstream(Sys::ReadWholeFile("/proc/sys/net/ipv4/ip_local_port_range").value_or("")) >> low;
  return low;
}

// A socket of `type` bound to 127.0.0.2:port (listening for TCP), or -1.
int Hold(int type, uint16_t port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7f000002);
  a.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (type == SOCK_STREAM && ::listen(fd, 1) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(PortsTest, DrawnPortsLieBelowTheKernelsOwnRangeAndAreFreeOnEveryAddress) {
  const unsigned ephemeral = FirstEphemeral();
  if (ephemeral < 12000) GTEST_SKIP() << "the ephemeral range starts at " << ephemeral;
  struct Kind {
    int type;
    uint16_t (*draw)();
  };
  for (const Kind& kind : {Kind{SOCK_STREAM, &FreeTcpPort}, Kind{SOCK_DGRAM, &FreeUdpPort}}) {
    SCOPED_TRACE(kind.type == SOCK_STREAM ? "tcp" : "udp");
    // 800 of the ~22 000 ports below the range held on 127.0.0.2: 500 draws that looked only at
    // 127.0.0.1 would give about 18 of them.
    std::set<uint16_t> held;
    std::vector<int> fds;
    for (uint32_t port = 10007; port < ephemeral && held.size() < 800; port += 27) {
      if (int fd = Hold(kind.type, static_cast<uint16_t>(port)); fd >= 0) {
        held.insert(static_cast<uint16_t>(port));
        fds.push_back(fd);
      }
    }
    ASSERT_GT(held.size(), 700u);
    for (int i = 0; i < 500; ++i) {
      const uint16_t port = kind.draw();
      ASSERT_NE(port, 0);
      EXPECT_LT(port, ephemeral) << "a port the kernel may give any other connection meanwhile";
      EXPECT_FALSE(held.count(port)) << port << " is held on 127.0.0.2";
    }
    for (int fd : fds) ::close(fd);
  }
}

}  // namespace
}  // namespace Pylonar::Tests
