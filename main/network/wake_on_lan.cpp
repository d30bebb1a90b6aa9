#include "main/network/wake_on_lan.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "main/base/lang.h"
#include "platform/net_socket/net_socket.h"
#include "platform/text.h"

namespace Pylonar::Network {
namespace {

std::string Trim(const std::string& s) { return std::string(Sys::TrimAscii(s)); }

// Four decimal parts 0..255.
std::optional<std::array<int, 4>> DottedOctets(const std::string& text) {
  std::array<int, 4> parts{};
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t dot = text.find('.', start);
    if ((i < 3) != (dot != std::string::npos)) return std::nullopt;
    std::string part = text.substr(start, i < 3 ? dot - start : std::string::npos);
    if (part.empty() || part.size() > 3) return std::nullopt;
    for (char c : part)
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    parts[i] = std::stoi(part);
    if (parts[i] > 255) return std::nullopt;
    start = dot + 1;
  }
  return parts;
}

}  // namespace

std::optional<std::array<uint8_t, 6>> WakeOnLan::ParseMac(const std::string& text) {
  std::string hex;
  for (char c : Trim(text)) {
    if (c == ' ' || c == '\t' || c == '-' || c == '.' || c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex.push_back(c);
  }
  if (hex.size() != 12) return std::nullopt;
  std::array<uint8_t, 6> mac{};
  for (size_t i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
  return mac;
}

std::string WakeOnLan::FormatMac(const std::string& text) {
  auto mac = ParseMac(text);
  if (!mac) return Trim(text);
  std::string out;
  for (size_t i = 0; i < 6; ++i) {
    if (i) out.push_back(':');
    out += Sys::Hex(&(*mac)[i], 1, true);
  }
  return out;
}

std::vector<std::string> WakeOnLan::Targets(const Hosts::Host& host) {
  if (auto target = Trim(host.WakeTarget); !target.empty()) return {target};
  std::vector<std::string> list{Broadcast};
  for (const auto* field : {&host.Address, &host.AltAddress}) {
    std::string address = Trim(*field);
    if (address.empty()) continue;
    auto p = DottedOctets(address);
    if (!p) continue;
    bool lan = (*p)[0] == 10 || ((*p)[0] == 172 && (*p)[1] >= 16 && (*p)[1] <= 31) || ((*p)[0] == 192 && (*p)[1] == 168);
    if (!lan) continue;
    std::string directed = std::to_string((*p)[0]) + "." + std::to_string((*p)[1]) + "." + std::to_string((*p)[2]) + ".255";
    if (std::find(list.begin(), list.end(), directed) == list.end()) list.push_back(directed);
  }
  return list;
}

std::array<uint8_t, WakeOnLan::PacketSize> WakeOnLan::Packet(const std::array<uint8_t, 6>& mac) {
  std::array<uint8_t, PacketSize> packet{};
  for (size_t i = 0; i < 6; ++i) packet[i] = 0xFF;
  for (size_t i = 6; i < PacketSize; ++i) packet[i] = mac[(i - 6) % 6];
  return packet;
}

int WakeOnLan::Send(const Hosts::Host& host) {
  auto mac = ParseMac(host.WakeMac);
  if (!mac) throw std::invalid_argument(Base::Lang::Tr(BadMacText));
  auto packet = Packet(*mac);
  uint16_t port = static_cast<uint16_t>(host.WakePort >= 1 && host.WakePort <= 65535 ? host.WakePort : DefaultPort);
  Sys::Socket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.Valid()) throw std::system_error(errno, std::generic_category(), "WakeOnLan: socket");
  int one = 1;
  if (::setsockopt(sock.Fd(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
    throw std::system_error(errno, std::generic_category(), "WakeOnLan: broadcast");
  int count = 0;
  for (const auto& target : Targets(host)) {
    std::optional<Sys::Ipv4> address = Sys::ParseIpv4(target);
    if (!address) {
      int code = 0;
      auto list = Sys::ResolveHost(target, true, 5000, &code);
      if (list.empty() && code != 0 && code != EAI_NONAME && code != EAI_NODATA)
        throw std::system_error(EHOSTUNREACH, std::generic_category(), "WakeOnLan: cannot resolve " + target);
      if (!list.empty()) address = Sys::ParseIpv4(list.front());
    }
    if (!address) continue;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address->be;
    for (int i = 0; i < Repeats; ++i)
      if (::sendto(sock.Fd(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0)
        throw std::system_error(errno, std::generic_category(), "WakeOnLan: send to " + target);
    ++count;
  }
  return count;
}

}  // namespace Pylonar::Network
