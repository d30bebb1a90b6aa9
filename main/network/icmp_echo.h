// ICMP echo over the datagram socket Linux gives without privilege to the groups that
// net.ipv4.ping_group_range names; no raw socket is ever opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Pylonar::Network::IcmpEcho {

constexpr size_t PayloadSize = 16;

// Why this process cannot open an echo socket; none when it can.
std::optional<std::string> Unavailable();

// One echo request with a zeroed 16-byte payload to an IPv4 address (host byte order): true
// when its reply came within `timeoutMs`. False too when no echo socket can be opened.
bool Ping(uint32_t address, int timeoutMs);
// The same echo's round trip in ms (at least 1), or none when no reply came in time.
std::optional<int64_t> RoundTrip(uint32_t address, int timeoutMs);

}  // namespace Pylonar::Network::IcmpEcho
