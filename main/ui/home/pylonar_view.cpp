/*
 * Reads the linked-PC option of a saved host and tests, on the calling thread, whether the host
 * accepts a TCP connection.
 */
#include "main/ui/home/pylonar_view.h"

#include "platform/clock.h"
#include "platform/net_socket/net_socket.h"

namespace Pylonar::UI {

std::optional<std::string> PylonarView::ExtraText(const Hosts::Host& host) {
  auto it = host.Options.find(LinkedPcKey);
  if (it == host.Options.end() || !it->is_string()) return std::nullopt;
  std::string value = it->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

bool PylonarView::ProbeAsync(const Hosts::Host& host) {
  int32_t port = host.ConnectPort();
  // The range is tested before the cast to uint16_t below, which would turn 65536 into 0.
  if (host.Address.empty() || port < 1 || port > 65535) return false;
  // One deadline covers the look-up and all addresses: after a look-up of 300 ms the connections
  // share the remaining 600.
  const int64_t deadline = Sys::TickMs() + ProbeMs;
  std::vector<std::string> addresses = Sys::ResolveHost(host.Address, false, ProbeMs);
  for (const std::string& address : addresses) {
    int64_t left = deadline - Sys::TickMs();
    if (left <= 0) return false;
    Sys::ConnectOptions options;
    options.timeoutMs = left;
    if (Sys::ConnectTcp(address, static_cast<uint16_t>(port), options).Valid()) return true;
  }
  return false;
}

}  // namespace Pylonar::UI
