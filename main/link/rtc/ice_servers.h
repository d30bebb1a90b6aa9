// ICE server entries: "stun:" and "turn:"/"turns:" URLs with percent-encoded credentials, and
// their host names resolved to addresses.
#pragma once

#include <optional>
#include <string>

namespace Pylonar::Link::Rtc {

struct Server {
  bool Turn = false;
  bool Tls = false;
  bool Tcp = false;
  std::string Host;
  int Port = 3478;
  std::string User, Credential;
};

std::optional<Server> ParseServer(const std::string& url);
// The server's scheme and host only: credentials never reach the log.
std::string Masked(const Server& s);
// The first address of the host in text form.
std::optional<std::string> Resolve(const std::string& host);

}  // namespace Pylonar::Link::Rtc
