#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <set>
#include <sstream>

namespace Pylonar::Sys {

namespace {

// One "ADDRESS:PORT" of a table line: an IPv4 address (8 hex digits), or an IPv6 one (32)
// that is any address or an IPv4-mapped one; other IPv6 addresses give none.
std::optional<Endpoint> ParseEndpoint(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string address = text.substr(0, colon), port = text.substr(colon + 1);
  if (port.empty() || port.size() > 4 || (address.size() != 8 && address.size() != 32)) return std::nullopt;
  try {
    size_t used = 0;
    Endpoint e;
    e.port = static_cast<uint16_t>(std::stoul(port, &used, 16));
    if (used != port.size()) return std::nullopt;
    std::array<uint32_t, 4> words{};
    for (size_t i = 0; i < address.size() / 8; ++i) {
      const std::string word = address.substr(i * 8, 8);
      words[i] = static_cast<uint32_t>(std::stoul(word, &used, 16));
      if (used != word.size()) return std::nullopt;
    }
    if (address.size() == 8) {
      e.address = ntohl(words[0]);
      return e;
    }
    // The words are the address's bytes as the kernel keeps them, each read as a number.
    if (words[0] != 0 || words[1] != 0) return std::nullopt;
    if (words[2] == 0 && words[3] == 0) return e;  // any address
    if (words[2] != htonl(0x0000FFFF)) return std::nullopt;
    e.address = ntohl(words[3]);
    return e;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void Collect(const std::string& path, SocketTable table, Endpoint local, std::optional<Endpoint> remote,
             std::set<uid_t>& users) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, mine, theirs, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> mine >> theirs >> state >> queues >> timer >> retransmits >> uid)) continue;
    const auto a = ParseEndpoint(mine), b = ParseEndpoint(theirs);
    if (!a || a->port != local.port) continue;
    if (table == SocketTable::Tcp) {
      if (a->address != local.address) continue;
      if (remote && (!b || b->address != remote->address || b->port != remote->port)) continue;
    } else if (a->address != local.address && a->address != 0) {
      continue;
    }
    try {
      users.insert(static_cast<uid_t>(std::stoul(uid)));
    } catch (const std::exception&) {
      users.insert(static_cast<uid_t>(-1));  // unreadable: counts as someone else
    }
  }
}

std::optional<Endpoint> Ipv4Of(const sockaddr_storage& s) {
  if (s.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(s);
    return Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
  }
  if (s.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(s);
    if (!IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) return std::nullopt;
    uint32_t v4 = 0;
    std::copy(a.sin6_addr.s6_addr + 12, a.sin6_addr.s6_addr + 16, reinterpret_cast<uint8_t*>(&v4));
    return Endpoint{ntohl(v4), ntohs(a.sin6_port)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> LocalSocketUser(SocketTable table, Endpoint local, std::optional<Endpoint> remote) {
  std::set<uid_t> users;
  if (table == SocketTable::Tcp) {
    Collect(SocketTables::Tcp, table, local, remote, users);
    Collect(SocketTables::Tcp6, table, local, remote, users);
  } else {
    Collect(SocketTables::Udp, table, local, remote, users);
    Collect(SocketTables::Udp6, table, local, remote, users);
  }
  if (users.size() != 1) return std::nullopt;
  return *users.begin();
}

bool PeerIsThisUser(int connectedFd) {
  sockaddr_storage peer{}, mine{};
  socklen_t peerLength = sizeof peer, mineLength = sizeof mine;
  if (::getpeername(connectedFd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
      ::getsockname(connectedFd, reinterpret_cast<sockaddr*>(&mine), &mineLength) != 0)
    return false;
  const auto far = Ipv4Of(peer), near = Ipv4Of(mine);
  if (!far || !near || (far->address >> 24) != 127) return false;
  const auto user = LocalSocketUser(SocketTable::Tcp, *far, *near);
  return user && *user == ::geteuid();
}

}  // namespace Pylonar::Sys
