#include "main/network/icmp_echo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace Pylonar::Network::IcmpEcho {

namespace {

int OpenSocket() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP); }

}  // namespace

std::optional<std::string> Unavailable() {
  if (const Sys::UniqueFd fd(OpenSocket()); fd) return std::nullopt;
  const int error = errno;
  std::string range;
  std::ifstream in("/proc/sys/net/ipv4/ping_group_range");
  std::getline(in, range);
  for (char& c : range)
    if (c == '\t') c = ' ';
  return std::string("no ICMP echo socket (") + std::strerror(error) + "); net.ipv4.ping_group_range is \"" + range +
         "\" and this process's group is " + std::to_string(::getgid());
}

std::optional<int64_t> RoundTrip(uint32_t address, int timeoutMs) {
  const Sys::UniqueFd socket(OpenSocket());
  if (!socket) return std::nullopt;
  const int fd = socket.get();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(address);
  // The kernel fills in the identifier (the socket's own) and the checksum.
  uint8_t request[sizeof(icmphdr) + PayloadSize] = {};
  auto* header = reinterpret_cast<icmphdr*>(request);
  header->type = ICMP_ECHO;
  header->un.echo.sequence = htons(1);
  bool answered = false;
  const int64_t start = Sys::TickMs();
  if (::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
      static_cast<ssize_t>(sizeof request)) {
    const int64_t deadline = start + timeoutMs;
    for (int64_t left = timeoutMs; left > 0 && !answered; left = deadline - Sys::TickMs()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) != 1) break;
      uint8_t reply[256];
      const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
      if (n < 0) break;
      // The socket only hears replies to its own identifier; the sequence says it is this one.
      const auto* r = reinterpret_cast<const icmphdr*>(reply);
      answered = n >= static_cast<ssize_t>(sizeof(icmphdr)) && r->type == ICMP_ECHOREPLY &&
                 r->un.echo.sequence == htons(1);
    }
  }
  if (!answered) return std::nullopt;
  return std::max<int64_t>(1, Sys::TickMs() - start);
}

bool Ping(uint32_t address, int timeoutMs) { return RoundTrip(address, timeoutMs).has_value(); }

}  // namespace Pylonar::Network::IcmpEcho
