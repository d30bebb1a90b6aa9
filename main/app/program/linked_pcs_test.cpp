// The account's link list as the devices menu's list of PCs.
#include "main/app/program/linked_pcs.h"

#include <gtest/gtest.h>

#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/phone/link/phone_test_support.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {
using Json = nlohmann::json;

constexpr int64_t Now = 1'700'000'000'000;

TEST(LinkedPcs, OnlyOtherPcsOfTheLinkListWithTheirWayAndTheAccountsKey) {
  std::map<std::string, Json> links{
      {"me", {{"deviceId", "me"}, {"kind", "pc"}, {"name", "This PC"}}},
      {"phone-1", {{"deviceId", "phone-1"}, {"kind", "phone"}, {"name", "Phone"}}},
      {"dev-b", {{"deviceId", "dev-b"}, {"kind", "pc"}, {"name", "Studio"}, {"online", true},
                 {"link", {{"addresses", {"192.168.1.20", "", 7}}, {"port", 47100}, {"direct", "203.0.113.5:47100"}}}}},
      {"dev-a", {{"deviceId", "dev-a"}, {"kind", "pc"}, {"name", "Office"}, {"lastSeen", Now - 1000},
                 {"addresses", {"10.0.0.4"}}, {"port", 70000}}},
      {"junk", "not an object"},
  };
  auto pcs = PcsOfLinks(links, "me", "secret-bytes");
  ASSERT_EQ(pcs.size(), 2u);
  EXPECT_EQ(pcs[0].Id, "dev-a");  // by name
  EXPECT_EQ(pcs[0].Addresses, std::vector<std::string>{"10.0.0.4"});
  EXPECT_EQ(pcs[0].Port, 0) << "a port out of range is none";
  EXPECT_FALSE(pcs[0].Online);
  EXPECT_EQ(pcs[1].Id, "dev-b");
  EXPECT_EQ(pcs[1].Addresses, std::vector<std::string>{"192.168.1.20"});
  EXPECT_EQ(pcs[1].Port, 47100);
  EXPECT_EQ(pcs[1].TextA, "203.0.113.5:47100");
  EXPECT_TRUE(pcs[1].Online);
  for (const auto& p : pcs) {
    EXPECT_EQ(p.LinkKey, "secret-bytes");
    EXPECT_EQ(p.Kind, "pc");
  }
}

TEST(LinkedPcs, RefreshFollowsTheAccountAndSignedOutListsNone) {
  std::map<std::string, Json> links{
      {"dev-a", {{"deviceId", "dev-a"}, {"kind", "pc"}, {"name", "Desk"}, {"lastSeen", Now - 3'600'000},
                 {"addresses", {"192.168.1.9"}}, {"port", 1}}},
      {"dev-b", {{"deviceId", "dev-b"}, {"kind", "pc"}, {"name", "Desk"}, {"lastSeen", Now - 3'600'000},
                 {"addresses", {"198.51.100.2"}}, {"port", 1}}},
      {"dev-c", {{"deviceId", "dev-c"}, {"kind", "pc"}, {"lastSeen", Now - LinkedPcs::NearbyMs},
                 {"addresses", {"192.168.1.10"}}, {"port", 1}}},
  };
  bool keyAsked = false;
  LinkedPcs pcs({[&] { return links; }, [] { return std::string("me"); },
                 [&] {
                   keyAsked = true;
                   return std::optional<std::string>("k");
                 },
                 [] { return Now; }});
  int changed = 0;
  pcs.Changed.connect([&] { ++changed; });
  EXPECT_TRUE(pcs.Peers().empty());
  pcs.Refresh();
  EXPECT_EQ(changed, 1);
  auto list = pcs.Peers();
  ASSERT_EQ(list.size(), 3u);
  // Seen an hour ago on a private address: nearby; on a public one, or twelve hours ago: not.
  std::map<std::string, bool> nearby;
  std::map<std::string, std::string> names;
  for (const auto& p : list) {
    nearby[p.Id] = pcs.IsNearby(p);
    names[p.Id] = pcs.DisplayName(p);
    EXPECT_FALSE(pcs.IsLinked(p));
  }
  EXPECT_EQ(nearby, (std::map<std::string, bool>{{"dev-a", true}, {"dev-b", false}, {"dev-c", false}}));
  EXPECT_EQ(names["dev-a"], "Desk");
  EXPECT_EQ(names["dev-b"], "Desk (2)");
  EXPECT_FALSE(names["dev-c"].empty()) << "a PC without a name gets a default";

  pcs.Refresh();
  EXPECT_EQ(changed, 1) << "the same list raises nothing";

  // Signed out: the list is empty, and no key is asked for.
  links.clear();
  keyAsked = false;
  pcs.Refresh();
  EXPECT_EQ(changed, 2);
  EXPECT_TRUE(pcs.Peers().empty());
  EXPECT_FALSE(keyAsked);
}

// The devices menu's list over a running phone link that found a phone and the account's PCs:
// the phone comes first, and each entry's sends go its own way (the clipboard reaches the phone
// over its link; a PC's entry never sends to a phone); the phone link's notes reach the list.
TEST(DeviceList, PhonesOfThePhoneLinkThenThePcsAndEachSendGoesItsOwnWay) {
  namespace TP = Tests::Phone;
  Base::Prefs::SetBool(Link::PhoneLinkPrefs::DialPhonesKey, false);
  auto account = std::make_shared<TP::FakeAccount>();
  TP::PhoneDouble phone("phone-1", "Pixel", account->LinkIdText());
  std::mutex m;
  std::vector<std::string> got;
  // Raised by each text the phone double takes, each note of the list and each change of the
  // phone link's lists.
  Tests::EventCount events;
  phone.Serve([&](const Link::PylonarLink::ChannelPtr& link) {
    auto r = Link::PylonarLink::ReceiveJson(*link);
    if (!r) return;
    {
      std::lock_guard lock(m);
      got.push_back(r->value(Link::Msg::Text, std::string()));
    }
    events.Add();
    Link::PylonarLink::SendJson(*link, Link::PylonarLink::Request(Link::Msg::Ok));
  });
  Link::PhoneService::Neighbours n;
  n.account = account;
  n.keepRelays = false;
  n.answer = [](const std::vector<uint8_t>&, const std::function<Link::LanDiscovery::Found()>&, const std::function<bool()>&) {};
  n.find = [&](const std::vector<uint8_t>&, const std::string&, int64_t, const std::optional<std::string>&) {
    return std::vector<Link::LanDiscovery::Found>{phone.Found()};
  };
  auto service = std::make_shared<Link::PhoneService>(n);
  boost::signals2::scoped_connection rosterWatch = service->Roster().Changed.connect([&] { events.Add(); });
  service->Run().Start();
  ASSERT_TRUE(events.WaitUntil([&] { return !service->Roster().PhonePeers().empty(); }));

  std::map<std::string, Json> links{{"dev-a", {{"deviceId", "dev-a"}, {"kind", "pc"}, {"name", "Office"}}}};
  auto pcs = std::make_shared<LinkedPcs>(LinkedPcs::Source{[&] { return links; }, [] { return std::string("me"); },
                                                            [] { return std::optional<std::string>("k"); }, {}});
  DeviceList list(pcs, service);
  int changed = 0;
  std::vector<Link::PhoneLink::Note> notes;
  list.Changed.connect([&] { ++changed; });
  boost::signals2::scoped_connection noteWatch = list.Noted.connect([&](const Link::PhoneLink::Note& note) {
    {
      std::lock_guard lock(m);
      notes.push_back(note);
    }
    events.Add();
  });
  pcs->Refresh();
  EXPECT_EQ(changed, 1) << "a change of the PCs reaches the list";
  auto peers = list.Peers();
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0].Id, "phone-1");
  EXPECT_EQ(peers[1].Id, "dev-a");
  EXPECT_EQ(list.DisplayName(peers[0]), "Pixel");
  EXPECT_EQ(list.DisplayName(peers[1]), "Office");
  EXPECT_TRUE(list.IsNearby(peers[0]));

  Base::Platform::SetReadClipboardText([] { return std::optional<std::string>("copied here"); });
  list.SendClipboard(peers[1]);
  list.SendClipboard(peers[0]);
  ASSERT_TRUE(events.WaitUntil([&] {
    std::lock_guard lock(m);
    return !got.empty() && !notes.empty();
  }));
  Base::Platform::SetReadClipboardText(nullptr);
  service->Run().Stop();
  std::lock_guard lock(m);
  EXPECT_EQ(got, std::vector<std::string>{"copied here"}) << "only the phone's entry sent to the phone";
  EXPECT_EQ(notes[0].Device, "Pixel");
}

}  // namespace
}  // namespace Pylonar
