// The program's own friend invite against the service: the PC side is the program's
// FriendInvite over HTTPS to pylonar-cloud, the friend a real WebRTC peer that joins by the
// join code the invite reported, the way a friend's browser does.
#include "main/link/rtc_peer.h"
#include "main/webremote/friends/friend_invite.h"
#include "tests/together/service_clouds_test_support.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;

class CloudFriendProgram : public FriendJoins<CloudFixture> {};

TEST_P(CloudFriendProgram, TheProgramsInviteLetsAFriendInThroughTheService) {
  TestDevice pc = Register("fp@example.test", "pc-a");
  ProgramFriendInvite invite(std::make_shared<ServiceInviteCloud>(
      [this](const std::string& method, const std::string& path, const json& body,
             const std::map<std::string, std::string>& headers) {
        return Api(method, path, body.is_null() ? std::string() : body.dump(), headers);
      },
      pc));
  const std::string join = invite.Make();
  ASSERT_FALSE(join.empty());
  EXPECT_EQ(9u, join.size());
  // The friend reads the PC's answer from the invite's events; the program ends the invite at
  // the service once the friend was handed over.
  FriendJoinsAndIsHandedOver(invite, join);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, CloudFriendProgram, ::testing::Values("sqlite"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
