#include "main/serve/panels/pc_neighbours.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <stdexcept>
#include <thread>

#include "main/network/icmp_echo.h"
#include "main/serve/panels/pc_manage.h"
#include "main/serve/panels/pc_power.h"

namespace Pylonar::Companion {

bool PcNeighbours::Locked() { return PcPower::SessionLocked(); }

void PcNeighbours::Background(std::function<void()> work) { std::thread(std::move(work)).detach(); }

std::optional<std::string> PcNeighbours::RestoreDisplay(const std::string& reason) {
  (void)reason;
  return std::string(PcError::Failed);
}

void PcNeighbours::Launch(const std::string& target) {
  (void)target;
  throw std::runtime_error("no program launcher");
}

// One ICMP echo to the host's first IPv4 address.
int PcNeighbours::Echo(const std::string& host, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return -1;
  const uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(found);
  auto ms = Network::IcmpEcho::RoundTrip(address, timeoutMs);
  return ms ? static_cast<int>(*ms) : -1;
}

}  // namespace Pylonar::Companion
