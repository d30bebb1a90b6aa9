#include "platform/socket_owner.h"

#include <arpa/inet.h>

#include <array>
#include <exception>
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

void Collect(const std::string& path, Endpoint from, std::set<uid_t>& users) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, mine, theirs, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> mine >> theirs >> state >> queues >> timer >> retransmits >> uid)) continue;
    const auto a = ParseEndpoint(mine);
    if (!a || a->port != from.port || (a->address != from.address && a->address != 0)) continue;
    try {
      users.insert(static_cast<uid_t>(std::stoul(uid)));
    } catch (const std::exception&) {
      users.insert(static_cast<uid_t>(-1));  // unreadable: counts as someone else
    }
  }
}

}  // namespace

std::optional<uid_t> UdpSenderUser(Endpoint from) {
  std::set<uid_t> users;
  Collect(UdpTables::V4, from, users);
  Collect(UdpTables::V6, from, users);
  if (users.size() != 1) return std::nullopt;
  return *users.begin();
}

}  // namespace Pylonar::Sys
