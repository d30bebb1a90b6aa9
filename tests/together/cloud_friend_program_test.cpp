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
using FI = Web::FriendInvite;

class CloudFriendProgram : public CloudFixture {};

TEST_P(CloudFriendProgram, TheProgramsInviteLetsAFriendInThroughTheService) {
  TestDevice pc = Register("fp@example.test", "pc-a");
  InviteReports reports;
  std::promise<std::string> joined;
  auto invite = std::make_shared<FI>(
      std::make_shared<ServiceInviteCloud>(
          [this](const std::string& method, const std::string& path, const json& body, const std::map<std::string, std::string>& headers) {
            return Api(method, path, body.is_null() ? std::string() : body.dump(), headers);
          },
          pc),
      reports.Report(),
      [] { return true; },
      [&](std::shared_ptr<Link::RtcPeer> peer, Link::RtcPeer::PipePtr pipe, std::string name) {
        EXPECT_TRUE(pipe);
        joined.set_value(name);
        peer->Dispose();
      });
  invite->Make();
  ASSERT_TRUE(reports.WaitFor({FI::Ready, FI::Failed}));
  ASSERT_TRUE(reports.Seen(FI::Ready)) << reports.Seen(FI::Failed)->dump();
  const std::string join = reports.Seen(FI::Ready)->value(FI::JoinCodeKey, "");
  EXPECT_EQ(9u, join.size());

  auto friendPeer = Link::RtcPeer::Create({}, false);
  const auto [joinedRoom, id, token] = FriendJoin(join, "Jun", friendPeer->Offer());
  ASSERT_EQ(200, joinedRoom.status) << joinedRoom.body;
  ASSERT_TRUE(reports.WaitFor({FI::Asking}));
  EXPECT_EQ("Jun", reports.Seen(FI::Asking)->value(FI::NameKey, ""));
  invite->Decide(true);

  // The friend reads the PC's answer from the invite's events.
  const std::string answer = FriendAnswer(id, token);
  ASSERT_FALSE(answer.empty());
  friendPeer->SetRemote(answer);
  auto f = joined.get_future();
  ASSERT_EQ(std::future_status::ready, f.wait_for(Tests::ScaledLimit(std::chrono::seconds(30))));
  EXPECT_EQ("Jun", f.get());
  ASSERT_TRUE(invite->Wait(30000));
  // The program ended the invite at the service once the friend was handed over.
  auto over = FriendEvents(id, token).Json();
  EXPECT_EQ(true, over.value("ended", false));
  EXPECT_EQ(FI::JoinedReason, over.value("reason", ""));
  friendPeer->Dispose();
}

INSTANTIATE_TEST_SUITE_P(Sqlite, CloudFriendProgram, ::testing::Values("sqlite"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
