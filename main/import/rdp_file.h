// Connection files of the Remote Desktop client (".rdp"): one setting per line,
// "name:type:value". Reading only: the bytes of a file become a new saved host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "main/hosts/host.h"

namespace Pylonar::Import {

class RdpFile {
 public:
  // The extension that Parse removes from the name it is given (any letter case).
  static constexpr const char* Extension = ".rdp";

  // Setting names, as the client writes them (compared in lower case).
  static constexpr const char* AddressName = "full address";
  static constexpr const char* AltAddressName = "alternate full address";
  static constexpr const char* PortName = "server port";
  static constexpr const char* UserName = "username";
  static constexpr const char* DomainName = "domain";
  static constexpr const char* GatewayName = "gatewayhostname";
  static constexpr const char* GatewayUsageName = "gatewayusagemethod";
  static constexpr const char* AdminName = "administrative session";
  static constexpr const char* ModeSwitchName = "disableconnectionsharing";
  static constexpr const char* OptionAName = "redirectclipboard";
  static constexpr const char* OptionBName = "redirectdrives";

  // Text of the file's bytes, by their byte-order mark (UTF-16 LE or BE, UTF-8), UTF-16 LE
  // without a mark when every second byte of the first four is zero, else UTF-8. Invalid
  // sequences become U+FFFD.
  static std::string DecodeText(std::string_view bytes);

  // A new RDP host from the file's text; none when the text names no address. `name`, with
  // the extension removed wherever it stands, becomes the host's name.
  static std::optional<Hosts::Host> Parse(std::string_view text, std::string_view name);

  // Host and port of "host", "host:port" or "[IPv6]:port". The bracketed form takes any
  // decimal port; the plain form only 1..65535 and only with exactly one colon.
  struct Split {
    std::string Host;
    std::optional<int64_t> Port;
  };
  static Split SplitAddress(std::string_view text);
};

}  // namespace Pylonar::Import
