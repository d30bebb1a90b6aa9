// The phone link's WebRTC peers keep their routes through the program's route keeping: against
// a stand-in for the privileged service, a peer made while keeping is active binds to the
// physical interface's address, pins its servers to their addresses and keeps them, with the
// other device's, until it goes.
#include "main/phone/link/kept_routes.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <unistd.h>

#include "main/base/prefs.h"
#include "main/network/vpn_keep.h"
#include "main/network/vpn_keep_fake.h"
#include "testsupport/test_env.h"

namespace Pylonar::Link {
namespace {

using Network::VpnKeep;
namespace Fake = Tests::RouteKeeping;

TEST(KeptRoutes, WhileKeepingAPeerIsBoundAndItsServersArePinnedAndKept) {
  const auto root = Tests::MakeTempDir("service-root");
  ::setenv("PYLONAR_SERVICE_ROOT", root.c_str(), 1);
  std::filesystem::create_directories(root / "etc/pylonar");
  Tests::WriteFile(root / VpnKeep::ParametersFile, R"({"AppPath":"/x","VpnKeep":1})");
  VpnKeep::SetServiceOwner(::geteuid());
  Base::Prefs::SetBool(VpnKeep::EnabledKey, false);
  VpnKeep::FollowSwitch();
  Fake::FakeService service(root);
  service.Push(Fake::Whole(Fake::Kept(false, ::if_nametoindex("lo"), {127, 0, 0, 1})));

  // Not keeping: nothing to bind to and every URL as it is.
  RtcRoutes routes = KeptRoutes();
  EXPECT_EQ(routes.bindAddress(), "");
  EXPECT_EQ(routes.pinStunUrl("stun:198.51.100.3:3478"), std::make_pair(std::string("stun:198.51.100.3:3478"), std::string()));

  Base::Prefs::SetBool(VpnKeep::EnabledKey, true);
  VpnKeep::Refresh();
  ASSERT_TRUE(VpnKeep::Active());
  EXPECT_EQ(routes.bindAddress(), "127.0.0.1");
  EXPECT_EQ(routes.pinStunUrl("stun:198.51.100.3:3478").second, "198.51.100.3");
  EXPECT_EQ(routes.pinTurnUrl("turn:u%3A1:p@198.51.100.4:3478?transport=udp"),
            std::make_pair(std::string("turn:u%3A1:p@198.51.100.4:3478?transport=udp"), std::string("198.51.100.4")));
  EXPECT_EQ(routes.pinTurnUrl("turn:198.51.100.4").second, "") << "a relay URL without credentials";

  // A peer made now keeps its servers for as long as it lives (servers of literal addresses:
  // the test looks up no name).
  Base::Prefs::SetString(RtcPeer::StunServer1Setting, "stun:198.51.100.3:3478");
  Base::Prefs::SetString(RtcPeer::StunServer2Setting, "");
  const size_t before = VpnKeep::ProviderCount();
  auto peer = RtcPeer::Create({"turn:u:p@198.51.100.4:3478"}, true, KeptRoutes());
  EXPECT_EQ(VpnKeep::ProviderCount(), before + 1);
  const Fake::Bytes relay = {198, 51, 100, 4};
  bool asked = false;
  for (const auto& request : service.Requests())
    for (size_t i = 2; i + 4 <= request.size(); i += 4) asked |= Fake::Bytes(request.begin() + i, request.begin() + i + 4) == relay;
  EXPECT_TRUE(asked) << "the relay server is kept";
  peer->Dispose();
  EXPECT_EQ(VpnKeep::ProviderCount(), before);
}

}  // namespace
}  // namespace Pylonar::Link
