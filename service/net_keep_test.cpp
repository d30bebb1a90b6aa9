// Route keeping against the kernel's routes in a namespace of the test: veth pairs play the
// physical link (phys0, counted as hardware) and the VPN (vpn0).
#include "service/net_keep.h"

#include <net/if.h>

#include <gtest/gtest.h>

#include "service/net_test_netns.h"
#include "service/parameters.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Service {
namespace {

uint32_t A(const char* text) { return *ParseAddress(text); }

TEST(RouteKeepFilter, AcceptsPublicAndOwnLanAddressesOnly) {
  BaseRoute base;
  base.local = A("192.168.1.10");
  base.mask = A("255.255.255.0");
  base.network = A("192.168.1.0");
  struct Case {
    const char* address;
    bool accepted;
  };
  const Case cases[] = {
      {"192.168.1.20", true}, {"8.8.8.8", true},        {"10.8.0.1", false},    {"192.168.1.0", false},
      {"192.168.1.255", false}, {"192.168.1.10", false}, {"100.64.0.1", false}, {"198.51.100.1", false},
      {"203.0.113.9", false}, {"127.0.0.1", false},      {"224.0.0.1", false},  {"169.254.1.1", false},
      {"0.1.2.3", false},     {"255.255.255.255", false}, {"198.19.0.1", false}, {"192.168.2.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AddressAccepted(A(c.address), base), c.accepted) << c.address;
  EXPECT_EQ(MaskedAddress(A("8.8.4.4")), "8.8.x.x");
}

class RouteKeepTest : public testing::Test {
 protected:
  void SetUp() override {
    PYLONAR_ENTER_NETNS();
    for (const char* link : {"phys0", "vpn0"}) {
      std::string peer = std::string(link) + "p";
      Tests::Ip({"link", "add", link, "type", "veth", "peer", "name", peer});
      Tests::Ip({"link", "set", link, "up"});
      Tests::Ip({"link", "set", peer, "up"});
    }
    Tests::Ip({"addr", "add", "10.1.0.2/24", "dev", "phys0"});
    Tests::Ip({"addr", "add", "10.8.0.2/24", "dev", "vpn0"});
    Tests::Ip({"route", "add", "default", "via", "10.1.0.1", "dev", "phys0", "metric", "100"});
    routes_ = MakeKernelRoutes([](const std::string& name) { return name == "phys0"; });
    ASSERT_TRUE(Tests::WaitUntil([&] { return routes_->InterfaceUp(Index("phys0")) && routes_->InterfaceUp(Index("vpn0")); }));
    keeper_ = std::make_unique<RouteKeeper>(*routes_, log_.Fn());
  }

  static uint32_t Index(const char* name) { return if_nametoindex(name); }
  void VpnOn() {
    Tests::Ip({"route", "add", "0.0.0.0/1", "via", "10.8.0.1", "dev", "vpn0"});
    Tests::Ip({"route", "add", "128.0.0.0/1", "via", "10.8.0.1", "dev", "vpn0"});
  }
  void VpnOff() {
    Tests::Ip({"route", "del", "0.0.0.0/1"});
    Tests::Ip({"route", "del", "128.0.0.0/1"});
  }
  // The device the kernel sends `address` through.
  std::string Via(const char* address) { return Tests::Ip({"route", "get", address}); }
  std::string Register(uint32_t pid, std::vector<uint32_t> addresses) { return keeper_->Register(pid, addresses, true); }
  std::string Saved() {
    auto doc = LoadParams();
    return doc.contains("VpnKeepRoutes") ? doc["VpnKeepRoutes"].get<std::string>() : std::string("(none)");
  }

  Tests::ScopedFakeClock clock_;
  Tests::RecordingLog log_;
  std::unique_ptr<NetRoutes> routes_;
  std::unique_ptr<RouteKeeper> keeper_;
};

std::string BaseReply(bool pinned, uint32_t ifindex, const char* local) {
  std::string out = "Y";
  out += static_cast<char>(pinned ? 1 : 0);
  out.append(reinterpret_cast<const char*>(&ifindex), 4);
  uint32_t a = A(local);
  out.append(reinterpret_cast<const char*>(&a), 4);
  return out;
}

TEST_F(RouteKeepTest, PinsOnlyWhileTheVpnWouldCarryTheAddress) {
  uint32_t phys = Index("phys0");
  // The first request finds the base; what it named counts from the next request on.
  EXPECT_EQ(Register(7, {A("8.8.8.8")}), BaseReply(false, phys, "10.1.0.2"));
  EXPECT_EQ(Register(7, {A("8.8.8.8")}), BaseReply(false, phys, "10.1.0.2")) << "no VPN: nothing to pin";
  EXPECT_NE(Via("8.8.8.8").find("dev phys0"), std::string::npos);

  VpnOn();
  EXPECT_NE(Via("8.8.8.8").find("dev vpn0"), std::string::npos);
  keeper_->Evaluate();
  EXPECT_EQ(keeper_->PinnedAddresses(), std::vector<uint32_t>{A("8.8.8.8")}) << log_.All();
  std::string via = Via("8.8.8.8");
  EXPECT_NE(via.find("via 10.1.0.1 dev phys0"), std::string::npos) << "a /32 beats 0/1 and 128/1: " << via;
  EXPECT_NE(Via("8.8.4.4").find("dev vpn0"), std::string::npos) << "other addresses still use the VPN";
  EXPECT_EQ(log_.Count("vpnkeep-pin 8.8.x.x " + std::to_string(phys)), 1u) << log_.All();
  EXPECT_EQ(Saved(), std::to_string(A("8.8.8.8")) + "/" + std::to_string(phys) + "/" + std::to_string(A("10.1.0.1")) + ";");
  EXPECT_EQ(Register(7, {A("8.8.8.8")}), BaseReply(true, phys, "10.1.0.2"));

  // Renewal after 60 s keeps the route quietly; a route that went missing comes back.
  clock_->Advance(RenewMs);
  size_t lines = log_.lines.size();
  keeper_->Evaluate();
  EXPECT_EQ(log_.lines.size(), lines) << log_.All();
  Tests::Ip({"route", "del", "8.8.8.8/32"});
  keeper_->Evaluate();
  EXPECT_EQ(log_.Count("vpnkeep-repin 8.8.x.x 0"), 1u) << log_.All();
  EXPECT_NE(Via("8.8.8.8").find("dev phys0"), std::string::npos);

  // The VPN goes: so does the pin, and its record.
  VpnOff();
  keeper_->Evaluate();
  EXPECT_TRUE(keeper_->PinnedAddresses().empty()) << log_.All();
  EXPECT_EQ(log_.Count("vpnkeep-unpin 8.8.x.x 0"), 1u) << log_.All();
  EXPECT_EQ(Saved(), "(none)");
  EXPECT_EQ(Tests::Ip({"route", "show", "8.8.8.8/32"}), "");
}

TEST_F(RouteKeepTest, ASplitVpnPinsOnlyWhatItCarries) {
  Register(7, {});
  Register(7, {A("8.8.8.8"), A("1.1.1.1"), A("8.8.8.8"), A("10.1.0.9"), A("10.1.0.2")});
  Tests::Ip({"route", "add", "8.8.0.0/16", "via", "10.8.0.1", "dev", "vpn0"});
  keeper_->Evaluate();
  EXPECT_EQ(keeper_->PinnedAddresses(), std::vector<uint32_t>{A("8.8.8.8")}) << log_.All();
  // An address on the base network is pinned on-link, without the gateway.
  Tests::Ip({"route", "add", "10.1.0.8/29", "via", "10.8.0.1", "dev", "vpn0"});
  keeper_->Evaluate();
  EXPECT_EQ(keeper_->PinnedAddresses().size(), 2u) << log_.All();
  std::string on = Tests::Ip({"route", "show", "10.1.0.9/32", "proto", std::to_string(PinProtocol)});
  EXPECT_NE(on.find("dev phys0"), std::string::npos) << on;
  EXPECT_EQ(on.find("via"), std::string::npos) << on;
  // The VPN's route that made the pin needed goes away: the pin goes too.
  Tests::Ip({"route", "del", "8.8.0.0/16"});
  keeper_->Evaluate();
  EXPECT_EQ(keeper_->PinnedAddresses(), std::vector<uint32_t>{A("10.1.0.9")}) << log_.All();
}

TEST_F(RouteKeepTest, ANewGatewayUnpinsAllAndPinsAgainThroughIt) {
  VpnOn();
  Register(7, {});
  Register(7, {A("8.8.8.8"), A("9.9.9.9")});
  ASSERT_EQ(keeper_->PinnedAddresses().size(), 2u) << log_.All();
  Tests::Ip({"route", "replace", "default", "via", "10.1.0.254", "dev", "phys0", "metric", "100"});
  keeper_->Evaluate();
  EXPECT_EQ(log_.Count("vpnkeep-base 10.1.x.x " + std::to_string(Index("phys0"))), 2u) << log_.All();
  EXPECT_EQ(log_.Count("vpnkeep-unpin-all base 2"), 1u) << log_.All();
  EXPECT_EQ(keeper_->PinnedAddresses().size(), 2u);
  EXPECT_NE(Via("8.8.8.8").find("via 10.1.0.254 dev phys0"), std::string::npos) << Via("8.8.8.8");
  EXPECT_NE(Saved().find("/" + std::to_string(A("10.1.0.254")) + ";"), std::string::npos) << Saved();

  // The physical link goes down: no base, no pins.
  Tests::Ip({"link", "set", "phys0p", "down"});
  ASSERT_TRUE(Tests::WaitUntil([&] { return !routes_->InterfaceUp(Index("phys0")); }));
  keeper_->Evaluate();
  EXPECT_TRUE(keeper_->PinnedAddresses().empty()) << log_.All();
  EXPECT_EQ(log_.Count("vpnkeep-base 0"), 1u) << log_.All();
  EXPECT_EQ(Register(7, {A("8.8.8.8")}), "n");
  Tests::Ip({"route", "add", "default", "via", "10.8.0.1", "dev", "vpn0", "metric", "200"});
  EXPECT_EQ(Register(7, {A("8.8.8.8")}), "h") << "no base, but a default route is up";
}

TEST_F(RouteKeepTest, ForeignRoutesAndLeftoversOfOthersAreLeftAlone) {
  VpnOn();
  Tests::Ip({"route", "add", "9.9.9.9/32", "via", "10.1.0.1", "dev", "phys0", "proto", "static"});
  // A leftover of ours, one naming the foreign route, and junk.
  ASSERT_EQ(routes_->AddHostRoute(Index("phys0"), A("8.8.4.4"), A("10.1.0.1"), false), 0);
  std::string phys = std::to_string(Index("phys0")), gw = std::to_string(A("10.1.0.1"));
  ASSERT_TRUE(WriteParam("VpnKeepRoutes", std::to_string(A("8.8.4.4")) + "/" + phys + "/" + gw + ";" +
                                              std::to_string(A("9.9.9.9")) + "/" + phys + "/" + gw + ";junk;1/2;"));
  keeper_->RemoveLeftovers();
  EXPECT_EQ(log_.Count("vpnkeep-leftover 2"), 1u) << log_.All();
  EXPECT_EQ(Tests::Ip({"route", "show", "8.8.4.4/32"}), "");
  EXPECT_NE(Tests::Ip({"route", "show", "9.9.9.9/32"}).find("proto static"), std::string::npos)
      << "a leftover that is not ours stays";
  EXPECT_EQ(Saved(), "(none)");

  Register(7, {});
  Register(7, {A("9.9.9.9")});
  keeper_->Evaluate();
  keeper_->Evaluate();
  EXPECT_EQ(log_.Count("vpnkeep-foreign 9.9.x.x 0"), 1u) << log_.All();
  EXPECT_TRUE(keeper_->PinnedAddresses().empty());
  EXPECT_NE(Tests::Ip({"route", "show", "9.9.9.9/32"}).find("proto static"), std::string::npos);
  Register(7, {});
  keeper_->Stop();
  EXPECT_NE(Tests::Ip({"route", "show", "9.9.9.9/32"}).find("proto static"), std::string::npos);
}

TEST_F(RouteKeepTest, LeasesEndAndTheThirtyThirdAddressIsCapped) {
  VpnOn();
  std::vector<uint32_t> first, second = {A("8.8.200.1")};
  for (int i = 1; i <= 32; ++i) first.push_back(Ip(8, 8, 100, static_cast<uint8_t>(i)));
  Register(1, {});
  Register(1, first);
  Register(2, second);
  for (int i = 0; i < 3; ++i) keeper_->Evaluate();
  EXPECT_EQ(keeper_->PinnedAddresses().size(), 32u);
  EXPECT_EQ(log_.Count("vpnkeep-cap 8.8.x.x 32"), 1u) << "logged once, however often it is evaluated";

  clock_->Advance(LeaseMs - 1);
  Register(2, second);  // renewed; the first lease runs out
  clock_->Advance(1);
  keeper_->Evaluate();
  EXPECT_EQ(log_.Count("vpnkeep-lease-gone 1"), 1u) << log_.All();
  EXPECT_EQ(keeper_->PinnedAddresses(), second) << "the freed places go to the waiting address";

  keeper_->Stop();
  EXPECT_EQ(log_.Count("vpnkeep-unpin-all stop 1"), 1u) << log_.All();
  EXPECT_EQ(Saved(), "(none)");
  EXPECT_EQ(Tests::Ip({"route", "show", "proto", std::to_string(PinProtocol)}), "");
}

}  // namespace
}  // namespace Pylonar::Service
