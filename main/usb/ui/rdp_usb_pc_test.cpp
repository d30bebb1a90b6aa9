// Which account PC an RDP host stands for, as the session's USB button finds it.
#include <gtest/gtest.h>

#include "main/usb/ui/rdp_usb_pc.h"

namespace Pylonar::Usb {
namespace {

Link::Peer Pc(std::string id, std::string name, std::vector<std::string> addresses) {
  Link::Peer p;
  p.Id = std::move(id);
  p.Name = std::move(name);
  p.Kind = "pc";
  p.Addresses = std::move(addresses);
  return p;
}

TEST(RdpHostPc, TheSessionsDeviceTheLinkedIdThenTheAddressOrName) {
  const std::vector<Link::Peer> pcs = {Pc("desk-id", "Desk.home", {"192.168.1.20", "fd00::20"}),
                                       Pc("studio-id", "Studio", {"10.1.0.7"})};
  struct Case {
    const char* name;
    std::string address, linked, source;
    std::optional<Link::Peer> device;
    std::optional<std::string> want;
  } cases[] = {
      {"the session's own device", "203.0.113.5", "", "", Pc("own-id", "Own", {}), "own-id"},
      {"the linked id wins over the address", "10.1.0.7", "desk-id", "", std::nullopt, "desk-id"},
      {"a linked id no longer in the account falls back", "10.1.0.7", "gone-id", "", std::nullopt, "studio-id"},
      {"an address of the PC", "192.168.1.20", "", "", std::nullopt, "desk-id"},
      {"an IPv6 address in another case", "FD00::20", "", "", std::nullopt, "desk-id"},
      {"a name's first label", "DESK.lan", "", "", std::nullopt, "desk-id"},
      {"a number is no name", "192.168.1.99", "", "", std::nullopt, std::nullopt},
      {"nothing matches", "laptop.lan", "", "", std::nullopt, std::nullopt},
      {"a host of another saved host", "192.168.1.20", "", "source-id", Pc("own-id", "Own", {}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hosts::Host h;
    h.Address = c.address;
    h.SourceHostId = c.source;
    if (!c.linked.empty()) h.Options[Hosts::Host::LinkedRouteKey] = c.linked;
    auto got = RdpHostPc(h, c.device, pcs);
    EXPECT_EQ(got ? std::optional(got->Id) : std::nullopt, c.want);
  }
}

}  // namespace
}  // namespace Pylonar::Usb
