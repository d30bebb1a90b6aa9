// Client addresses: the ranges a balancer that tells its clients' addresses may connect from,
// and the key a client's limits are counted under (an IPv6 client holds a whole /64, so all
// of it is one client).
#pragma once

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::CloudService {

struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first four
};

// An IPv4 address, an IPv6 address, or IPv4 mapped into IPv6 (taken as the IPv4 address).
inline std::optional<IpAddress> ParseIp(const std::string& text) {
  IpAddress a;
  if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) return a;
  if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) != 1) return std::nullopt;
  static constexpr uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(mapped, mapped + 12, a.bytes.begin())) {
    std::array<uint8_t, 16> v4{};
    std::copy(a.bytes.begin() + 12, a.bytes.end(), v4.begin());
    a.bytes = v4;
    return a;
  }
  a.v6 = true;
  return a;
}

inline std::string FormatIp(const IpAddress& a) {
  char out[INET6_ADDRSTRLEN] = {};
  inet_ntop(a.v6 ? AF_INET6 : AF_INET, a.bytes.data(), out, sizeof out);
  return out;
}

struct AddressRange {
  IpAddress base;
  int bits = 0;
  bool Contains(const IpAddress& a) const {
    if (a.v6 != base.v6) return false;
    for (int i = 0; i < bits; ++i) {
      const int byte = i / 8, bit = 7 - i % 8;
      if (((a.bytes[byte] >> bit) & 1) != ((base.bytes[byte] >> bit) & 1)) return false;
    }
    return true;
  }
};

// "address" (the address alone) or "address/prefix length"; none for anything else.
inline std::optional<AddressRange> ParseRange(const std::string& text) {
  const size_t slash = text.find('/');
  auto ip = ParseIp(text.substr(0, slash));
  if (!ip) return std::nullopt;
  const int most = ip->v6 ? 128 : 32;
  int bits = most;
  if (slash != std::string::npos) {
    const std::string n = text.substr(slash + 1);
    if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    bits = std::stoi(n);
    if (bits > most) return std::nullopt;
  }
  return AddressRange{*ip, bits};
}

inline bool InRanges(const std::string& address, const std::vector<AddressRange>& ranges) {
  auto ip = ParseIp(address);
  if (!ip) return false;
  for (const AddressRange& r : ranges)
    if (r.Contains(*ip)) return true;
  return false;
}

// What a client's limits are counted under: an IPv4 address itself, an IPv6 address's /64.
inline std::string AddressKey(const std::string& address) {
  auto ip = ParseIp(address);
  if (!ip) return address;
  if (!ip->v6) return FormatIp(*ip);
  std::string out;
  for (int i = 0; i < 8; i += 2) {
    char group[8];
    std::snprintf(group, sizeof group, "%x:", (ip->bytes[i] << 8) | ip->bytes[i + 1]);
    out += group;
  }
  return out + ":/64";
}

}  // namespace Pylonar::CloudService
