// The echo over the unprivileged ICMP socket, answered by this machine's own loopback.
#include "main/network/icmp_echo.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace Pylonar::Network {
namespace {

// Runs `fn` on a thread of its own inside a network namespace made for it, with its loopback
// up and echo sockets open to every group; the reason when none can be made.
std::optional<std::string> InOwnNetwork(const std::function<void()>& fn) {
  std::optional<std::string> why;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      why = std::string("no network namespace of our own: ") + std::strerror(errno);
      return;
    }
    {
      std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
      range << "0 2147483647\n";
      if (!range.flush()) {
        why = "the namespace's ping_group_range cannot be set";
        return;
      }
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &lo) == 0 && (lo.ifr_flags |= IFF_UP) &&
                    ::ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
    if (fd >= 0) ::close(fd);
    if (!up) {
      why = "the namespace's loopback does not come up";
      return;
    }
    fn();
  }).join();
  return why;
}

TEST(IcmpEcho, LoopbackAnswersAnEchoWhereTheGroupRangeAllowsOne) {
  auto check = [] {
    ASSERT_FALSE(IcmpEcho::Unavailable()) << *IcmpEcho::Unavailable();
    EXPECT_TRUE(IcmpEcho::Ping(INADDR_LOOPBACK, 2000));
    EXPECT_TRUE(IcmpEcho::Ping(INADDR_LOOPBACK + 1, 2000)) << "all of 127/8 is this machine";
  };
  if (!IcmpEcho::Unavailable()) {
    check();
    return;
  }
  // This process's group is outside the machine's range: a namespace of its own has a range
  // of its own.
  const std::string here = *IcmpEcho::Unavailable();
  if (auto why = InOwnNetwork(check)) GTEST_SKIP() << here << "; " << *why;
}

}  // namespace
}  // namespace Pylonar::Network
