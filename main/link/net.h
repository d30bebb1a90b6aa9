// Dialing known peers and host:port texts, and this PC's LAN addresses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "main/link/tcp_client.h"
#include "platform/netif/net_interfaces.h"

namespace Pylonar::Link {

struct Peer;

namespace PylonarLink {

// Tries the peer's addresses in order on its port, each for at most timeoutMs; the client
// that connects gets a 60 000 ms receive time-out. Throws IoError (carrying the last failure's
// text) when none answers.
std::unique_ptr<TcpClient> Dial(const Peer& peer, int64_t timeoutMs);

// "host:port" (IPv6 hosts in brackets). Null for bad text or when the connection fails;
// a connected client has TCP_NODELAY and a 60 000 ms receive time-out.
std::unique_ptr<TcpClient> DialText(const std::string& hostAndPort, int64_t timeoutMs);

// The words that mark adapters which must not be offered to peers. The first six (VPNs and
// tunnels) only move an adapter to the end of OwnAddressTexts; all eight keep it out of
// LocalAddresses.
extern const std::vector<std::string> AdapterWords;

// This PC's private IPv4 addresses on physical LAN adapters (Ethernet, Wi-Fi), else
// OwnAddressTexts().
std::vector<std::string> LocalAddresses();
std::vector<std::string> LocalAddresses(const std::vector<Sys::NetInterface>& adapters);
// Private IPv4 addresses on every active adapter but loopback, VPN-like adapters last.
std::vector<std::string> OwnAddressTexts();
std::vector<std::string> OwnAddressTexts(const std::vector<Sys::NetInterface>& adapters);

// Loopback, private, link-local, unique-local or shared address space (100.64.0.0/10).
bool IsLocalAddress(const IpAddress& address);
// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16.
bool IsPrivateV4(const IpAddress& address);

// Parses an address text; none when it is no IP address.
std::optional<IpAddress> ParseAddress(const std::string& text);

}  // namespace PylonarLink
}  // namespace Pylonar::Link
