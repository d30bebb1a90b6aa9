#include "main/link/net.h"

#include <algorithm>
#include <cctype>

#include "main/link/link_errors.h"
#include "main/link/peer.h"
#include "platform/text.h"

namespace Pylonar::Link::PylonarLink {
namespace {

std::string Lower(const std::string& s) { return Sys::AsciiLower(s); }

bool NamedWith(const Sys::NetInterface& a, size_t wordCount) {
  const std::string name = Lower(a.name), desc = Lower(a.description);
  for (size_t i = 0; i < wordCount && i < AdapterWords.size(); ++i)
    if (name.find(AdapterWords[i]) != std::string::npos || desc.find(AdapterWords[i]) != std::string::npos)
      return true;
  return false;
}

void AddUnique(std::vector<std::string>& out, const std::string& text) {
  if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
}

std::vector<std::string> PrivateV4Of(const Sys::NetInterface& a) {
  std::vector<std::string> out;
  for (const auto& addr : a.addresses) {
    if (addr.v6) continue;
    auto ip = ParseAddress(addr.text);
    if (ip && IsPrivateV4(*ip)) out.push_back(addr.text);
  }
  return out;
}

}  // namespace

const std::vector<std::string> AdapterWords = {"vpn", "tun", "tap", "wg", "tailscale", "zerotier",
                                               "docker", "virbr"};

std::optional<IpAddress> ParseAddress(const std::string& text) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(text, ec);
  if (ec) return std::nullopt;
  return a;
}

bool IsPrivateV4(const IpAddress& address) {
  if (!address.is_v4()) return false;
  const auto b = address.to_v4().to_bytes();
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
}

bool IsLocalAddress(const IpAddress& input) {
  if (input.is_loopback()) return true;
  const IpAddress a = Unmapped(input);
  if (a.is_loopback()) return true;
  if (a.is_v6()) {
    const auto v6 = a.to_v6();
    return v6.is_link_local() || v6.is_site_local() || (v6.to_bytes()[0] & 0xFE) == 0xFC;
  }
  const auto b = a.to_v4().to_bytes();
  return IsPrivateV4(a) || (b[0] == 169 && b[1] == 254) || (b[0] == 100 && (b[1] & 0xC0) == 64);
}

std::unique_ptr<TcpClient> Dial(const Peer& peer, int64_t timeoutMs) {
  std::string last;
  for (const auto& address : peer.Addresses) {
    try {
      if (peer.Port < 1 || peer.Port > 65535) throw IoError("Bad port " + std::to_string(peer.Port));
      auto client = TcpClient::Connect(address, static_cast<uint16_t>(peer.Port), timeoutMs);
      client->SetReceiveTimeoutMs(60'000);
      return client;
    } catch (const std::exception& e) {
      last = e.what();
    }
  }
  throw IoError("No address of " + peer.Name + " answered." + (last.empty() ? "" : " " + last));
}

std::unique_ptr<TcpClient> DialText(const std::string& text, int64_t timeoutMs) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return nullptr;
  const std::string portText(Sys::TrimAscii(std::string_view(text).substr(colon + 1)));
  if (portText.empty()) return nullptr;
  size_t pos = 0;
  if (portText[0] == '+' || portText[0] == '-') pos = 1;
  if (pos >= portText.size()) return nullptr;
  long long port = 0;
  for (size_t i = pos; i < portText.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(portText[i]))) return nullptr;
    port = port * 10 + (portText[i] - '0');
    if (port > 1'000'000) return nullptr;
  }
  if (portText[0] == '-') port = -port;
  if (port <= 0 || port > 65535) return nullptr;
  std::string host = text.substr(0, colon);
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.erase(host.begin());
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.pop_back();
  if (host.empty()) return nullptr;
  try {
    auto client = TcpClient::Connect(host, static_cast<uint16_t>(port), timeoutMs);
    client->SetNoDelay();
    client->SetReceiveTimeoutMs(60'000);
    return client;
  } catch (...) {
    return nullptr;
  }
}

std::vector<std::string> LocalAddresses(const std::vector<Sys::NetInterface>& adapters) {
  std::vector<std::string> out;
  for (const auto& a : adapters) {
    if (!a.up || (a.kind != Sys::NetKind::Ethernet && a.kind != Sys::NetKind::Wireless)) continue;
    if (NamedWith(a, AdapterWords.size())) continue;
    for (const auto& text : PrivateV4Of(a)) AddUnique(out, text);
  }
  if (out.empty()) return OwnAddressTexts(adapters);
  return out;
}

std::vector<std::string> LocalAddresses() { return LocalAddresses(Sys::ListNetInterfaces()); }

std::vector<std::string> OwnAddressTexts(const std::vector<Sys::NetInterface>& adapters) {
  std::vector<std::string> first, later;
  for (const auto& a : adapters) {
    if (!a.up || a.kind == Sys::NetKind::Loopback) continue;
    auto& into = NamedWith(a, 6) ? later : first;
    for (const auto& text : PrivateV4Of(a)) into.push_back(text);
  }
  std::vector<std::string> out;
  for (const auto& t : first) AddUnique(out, t);
  for (const auto& t : later) AddUnique(out, t);
  return out;
}

std::vector<std::string> OwnAddressTexts() { return OwnAddressTexts(Sys::ListNetInterfaces()); }

}  // namespace Pylonar::Link::PylonarLink
