#include "main/usb/ui/rdp_usb_pc.h"

#include <algorithm>
#include <cctype>

#include "platform/text.h"

namespace Pylonar::Usb {

namespace {

std::string FirstLabel(const std::string& name) {
  std::string_view trimmed = Sys::TrimAscii(name);
  return std::string(trimmed.substr(0, trimmed.find('.')));
}

}  // namespace

std::optional<Link::Peer> RdpHostPc(const Hosts::Host& host, const std::optional<Link::Peer>& sessionDevice,
                                    const std::vector<Link::Peer>& pcs) {
  if (host.HasSourceHost()) return std::nullopt;
  if (sessionDevice) return sessionDevice;
  if (auto linked = host.Options.find(Hosts::Host::LinkedRouteKey);
      linked != host.Options.end() && linked->is_string() && !linked->get<std::string>().empty())
    for (const auto& pc : pcs)
      if (pc.Id == linked->get<std::string>()) return pc;
  const std::string& a = host.Address;
  if (a.empty()) return std::nullopt;
  const bool named = std::any_of(a.begin(), a.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
  for (const auto& pc : pcs) {
    const bool sameName = named && !pc.Name.empty() && Sys::AsciiIEquals(FirstLabel(pc.Name), FirstLabel(a));
    const bool sameAddress =
        std::any_of(pc.Addresses.begin(), pc.Addresses.end(), [&](const std::string& x) { return Sys::AsciiIEquals(x, a); });
    if (sameName || sameAddress) return pc;
  }
  return std::nullopt;
}

}  // namespace Pylonar::Usb
