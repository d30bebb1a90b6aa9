// The reachability checks through linked PCs over the phone link: the linked PC that lives in
// a host's network is found among the account's PCs, and asked over a device link which
// targets it reaches.
#include "main/phone/link/phone_reach.h"

#include <gtest/gtest.h>

#include "main/phone/link/phone_service.h"
#include "main/phone/link/phone_test_support.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests::Phone {
namespace {

TEST(PhoneReach, TheLinkedPcOfAHostsNetworkIsAskedWhatItReaches) {
  auto homeAccount = std::make_shared<FakeAccount>("pc-home");
  auto awayAccount = std::make_shared<FakeAccount>("pc-away");
  {
    std::lock_guard lock(homeAccount->mu);
    homeAccount->registered.push_back("pc-away");
  }
  // The home PC offers a listener of its own and a closed port to linked devices.
  Listening open;
  const uint16_t closed = Tests::FreeTcpPort();
  std::shared_ptr<PhoneService> home =
      QuietPc(homeAccount, true, {}, {}, {static_cast<uint16_t>(open.Port()), closed});
  std::shared_ptr<PhoneService> away = QuietPc(awayAccount, true);
  // The away PC's account lists two PCs with an address in 192.168.77.0/24; the one online
  // is asked. Its link answers at the home PC's port.
  auto pc = [&](const std::string& id, bool online) {
    Peer p;
    p.Id = id;
    p.Name = id == "pc-home" ? "Home PC" : "Office PC";
    p.Kind = PhoneRoster::PcKind;
    p.Addresses = {"10.9.0.4", "192.168.77.20"};
    p.Online = online;
    p.LastSeen = Sys::UnixMs();
    p.LiveFlagA = true;  // takes device links
    p.TextA = "127.0.0.1:" + std::to_string(home->Run().Port());
    return p;
  };
  {
    std::lock_guard lock(awayAccount->mu);
    awayAccount->devices = {pc("pc-office", false), pc("pc-home", true)};
    awayAccount->registered = {"pc-home", "pc-office"};
  }
  away->Roster().RefreshLists(Sys::UnixMs());
  std::shared_ptr<PhoneService> current = away;
  ::Pylonar::Link::PhoneReach reach([&] { return current; });

  auto found = reach.PeerOnNetwork("192.168.77.5");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Key, "pc-home");
  EXPECT_EQ(found->Name, "Home PC");
  EXPECT_FALSE(reach.PeerOnNetwork("192.168.78.5")) << "another network";
  EXPECT_FALSE(reach.PeerOnNetwork("192168775")) << "no network in the text";

  // The home PC tries the targets from its side: a listener of its own answers, a closed port not.
  const std::string yes = "127.0.0.1:" + std::to_string(open.Port()), no = "127.0.0.1:" + std::to_string(closed);
  auto answer = reach.ProbeThrough(*found, {yes, no});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (std::map<std::string, bool>{{yes, true}, {no, false}}));
  EXPECT_FALSE(reach.ProbeThrough({"pc-nowhere", "?"}, {yes})) << "a PC the account does not list";

  // Without a phone link there is nobody to ask.
  current = nullptr;
  EXPECT_FALSE(reach.PeerOnNetwork("192.168.77.5"));
  EXPECT_FALSE(reach.ProbeThrough(*found, {yes}));
  away.reset();
  home.reset();
}

}  // namespace
}  // namespace Pylonar::Tests::Phone
