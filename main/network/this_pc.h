// Whether a saved host points at the very PC the program runs on. Names and addresses are
// compared first (with DNS); for RDP hosts that no name matched, the RDP server at the
// address is asked for its TLS certificate, whose common name carries the computer name.
//
// No state: calls may run in parallel on worker threads. Matches may take several seconds
// (1500 ms per DNS look-up, 2500 ms connect plus 2500 ms handshake per probed candidate).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "main/hosts/host.h"

namespace Pylonar::Network {

class ThisPc {
 public:
  static constexpr const char* LoopbackName = "localhost";
  // The environment variable that names this computer, when set.
  static constexpr const char* ComputerNameVariable = "HOSTNAME";
  static constexpr const char* CommonNamePrefix = "CN=";
  // The local RDP listener's configuration (xrdp's) and its port key in [Globals].
  static constexpr const char* RdpConfigFile = "/etc/xrdp/xrdp.ini";
  static constexpr int32_t DefaultRdpPort = 3389;
  static constexpr int64_t DnsTimeoutMs = 1500;
  static constexpr int64_t ProbeTimeoutMs = 2500;

  // An RDP host matches on a name of this PC only at the port of the RDP listener whose
  // configuration is `rdpConfig`.
  static bool Matches(const Hosts::Host& host, const std::string& rdpConfig = RdpConfigFile);
  // The port the RDP listener configuration `configFile` names, 3389 without one.
  static int32_t RdpPort(const std::string& configFile = RdpConfigFile);
  // The common name of the TLS certificate of the RDP server at address:port; none on any
  // failure. Every certificate is accepted (only its name is read) and nothing is sent over
  // the TLS channel.
  static std::optional<std::string> ProbeRdpName(const std::string& address, int32_t port, int64_t timeoutMs);

  // The machine name and the computer name.
  static std::string MachineName();
  static std::string ComputerName();

};

// The port of an xrdp-style configuration text: `port=` in [Globals], a decimal above 0.
std::optional<int32_t> RdpPortFromConfig(const std::string& text);

}  // namespace Pylonar::Network
