// ICE server entries: "stun:" and "turn:"/"turns:" URLs with percent-encoded credentials, and
// their host names resolved to addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// The lookups of a connection's servers together wait no longer than this: a name that does
// not resolve in time is left out, so a resolver that does not answer never holds the
// description (and the browser or device waiting for it) back.
constexpr int64_t ResolveWaitMs = 1000;
// A lookup of a host's first address (Resolve, or a test's own).
using Resolver = std::function<std::optional<std::string>(const std::string& host)>;
// The first address of each host, looked up at once through `lookup` (unset: Resolve); none
// for a host that did not resolve within `waitMs`.
std::vector<std::optional<std::string>> ResolveAll(const std::vector<std::string>& hosts, Resolver lookup,
                                                   int64_t waitMs = ResolveWaitMs);

}  // namespace Pylonar::Link::Rtc
