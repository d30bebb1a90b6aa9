// Wake-on-LAN for saved hosts: the MAC address as typed in the host editor, where the magic
// packet goes (the host's own wake target, or a broadcast address and the /24 directed
// broadcasts of the host's private addresses) and sending it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/hosts/host.h"

namespace Pylonar::Network {

class WakeOnLan {
 public:
  static constexpr const char* Broadcast = "255.255.255.255";
  static constexpr int32_t DefaultPort = 9;
  static constexpr size_t PacketSize = 102;
  static constexpr int Repeats = 3;
  // The source text of the invalid-MAC message (translated when shown).
  static constexpr const char* BadMacText = "올바른 MAC 주소가 아닙니다.";

  static std::optional<std::array<uint8_t, 6>> ParseMac(const std::string& text);
  // Upper-case hexadecimal pairs joined by colons; the trimmed input when it does not parse.
  static std::string FormatMac(const std::string& text);
  static std::vector<std::string> Targets(const Hosts::Host& host);
  static std::array<uint8_t, PacketSize> Packet(const std::array<uint8_t, 6>& mac);
  // Sends the packet three times to every target that resolves; the number of targets that got
  // it. Throws std::invalid_argument (translated message) for a bad MAC address and
  // std::system_error for resolver and socket errors.
  static int Send(const Hosts::Host& host);
};

}  // namespace Pylonar::Network
