/*
 * Runs the invite against a local cloud double and a fake clock and checks what the owner is told
 * and which requests reach the cloud. The fixture signs an account in, scripts the cloud's answers
 * and records the reports. Tests set the poll answers first, then call Start, then steer the
 * invite with Decide, Stop or clock steps. Worker, cloud and test threads share `reports` and
 * `polls` under `mu`. Where time matters, a test waits until the worker's timer is set before it
 * moves the clock; otherwise the step could pass before the wait began.
 */
#include "main/webremote/friends/friend_invite.h"

#include <csignal>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "main/cloud/account/account.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/account/signed_in_test_support.h"
#include "main/hosts/vault.h"
#include "main/webremote/friends/invite_cloud.h"
#include "testsupport/fake_clock.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Web {
namespace {

using Answer = Tests::CloudDouble::Answer;
using Json = nlohmann::json;
using FI = FriendInvite;

// The created invite carries this id, so the paths below are the ones its calls must use.
const std::string Id = "inv-1";
const std::string PollPath = std::string(FI::Prefix) + Id + FI::PollSuffix;
const std::string DecidePath = std::string(FI::Prefix) + Id + FI::DecideSuffix;
const std::string AnswerPath = std::string(FI::Prefix) + Id + FI::AnswerSuffix;
const std::string EndPath = std::string(FI::Prefix) + Id + FI::EndSuffix;

// The account signed in against the cloud double, the invite's routes and what the owner got.
class InviteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing to a connection the other side has closed would otherwise kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    std::string why;
    if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
    vault = std::make_unique<Hosts::Vault>();
    account = std::make_unique<Cloud::Account>(vault.get(), nullptr, [] { return int64_t{0}; });
    Tests::SignInAccount(*account, cloud, {.email = "acct-1@example.test"});
    Created(Answer{200, Json{{"id", Id}, {"code", "sec-9"}, {"join", "ABC123XYZ"}}.dump()});
    // Takes the decide, answer and end posts, which all lie below the prefix. A test may replace
    // it.
    cloud.OnOpen("POST", FI::Prefix, [](const auto&) { return Answer{200, "{}"}; });
  }
  void TearDown() override {
    if (invite) {
      // The invite's callbacks use this fixture, so its threads must be done before the members
      // go. The cloud stops last because the end call still needs it.
      invite->Stop("test");
      EXPECT_TRUE(invite->Wait(Tests::Scaled(10'000)));
    }
    cloud.Stop();
  }

  void Created(Answer a) {
    cloud.On("POST", FI::CreatePath, [a](const auto&) { return a; });
  }
  // Scripts the polls by their number, starting at 1. `answer` runs with `mu` released, so it may
  // move the clock. The count runs on across several invites of one test.
  void Polls(std::function<Answer(int)> answer) {
    cloud.OnOpen("GET", FI::Prefix, [this, answer](const auto&) {
      int n;
      {
        std::lock_guard lock(mu);
        n = ++polls;
      }
      return answer(n);
    });
  }
  static Answer Offer(const std::string& sdp, const std::string& name = "Mina") {
    return Answer{200, Json{{"offer", sdp}, {"sender", {{"name", name}}}}.dump()};
  }
  // Replaces the previous invite, so a test that starts several waits for each one first. No
  // MakePeer is passed, so an accepted offer gets a real peer.
  void Start(bool canAccept = true, FI::OnFriend onFriend = {}) {
    invite = std::make_shared<FI>(
        std::make_shared<AccountInviteCloud>(*account),
        [this](const Json& m) {
          {
            std::lock_guard lock(mu);
            reports.push_back(m);
          }
          // Raised after the report is stored, so a woken waiter finds it in the list.
          reported.Add();
        },
        [canAccept] { return canAccept; }, std::move(onFriend));
    invite->Make();
  }
  // Searches everything reported so far, not just the newest, so a report that came before the
  // call counts. That is why tests that start several invites clear `reports` in between. An empty
  // `member` matches on the state alone.
  bool Reported(const std::string& state, const std::string& member = "", const std::string& value = "") {
    return reported.WaitUntil([&] {
      std::lock_guard lock(mu);
      for (const auto& r : reports)
        if (r.value(FI::StateKey, "") == state && (member.empty() || r.value(member, "") == value)) return true;
      return false;
    }, 10'000);
  }
  std::vector<Tests::CloudDouble::Request> Calls(const std::string& path) {
    std::vector<Tests::CloudDouble::Request> out;
    for (auto& r : cloud.Requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  int Polled() {
    std::lock_guard lock(mu);
    return polls;
  }

  Tests::EventCount reported;  // raised after each report of the invite
  // Time stands still for the invite unless a test advances it.
  Tests::ScopedFakeClock clock;
  Tests::CloudDouble cloud;
  std::unique_ptr<Hosts::Vault> vault;
  std::unique_ptr<Cloud::Account> account;
  std::shared_ptr<FI> invite;
  std::mutex mu;
  std::vector<Json> reports;
  int polls = 0;
};

// Each round makes a new invite whose creation fails; none of them may go on to poll.
TEST_F(InviteTest, CreationFailuresNameTheirCause) {
  const std::vector<std::pair<int, std::string>> cases = {
      {403, FI::Forbidden}, {429, FI::TooMany}, {500, FI::FailedError}, {200, FI::FailedError}};
  for (const auto& [status, error] : cases) {
    SCOPED_TRACE(status);
    reports.clear();
    // A 200 without a JSON object is a failure too.
    Created(Answer{status, status == 200 ? "not json" : R"({"error":"no"})"});
    Start();
    ASSERT_TRUE(Reported(FI::Failed, FI::ErrorKey, error));
    ASSERT_TRUE(invite->Wait(Tests::Scaled(5000)));
    EXPECT_TRUE(Calls(PollPath).empty());
  }
}

TEST_F(InviteTest, ReadyInviteCarriesItsCodeAndPollsWithTheCodeAlone) {
  // An empty poll the cloud held open is followed at once by the next; one that came back at
  // once waits for the floor. Then the invite is closed.
  Polls([this](int n) {
    // Uses up the whole floor, 500 - 500 = 0, so the second poll follows without a wait. The
    // second answer takes no fake time and leaves the full 500 ms.
    if (n == 1) clock->Advance(FI::PollFloorMs);  // held open
    return n < 3 ? Answer{200, R"({"offer":""})"} : Answer{200, R"({"closed":true})"};
  });
  Start();
  // Once the timer is due in exactly 500 ms, the worker is known to be waiting and the clock can
  // be moved.
  ASSERT_TRUE(clock->WaitForTimers([&] { return Polled() == 2 && clock->TimerDueIn(FI::PollFloorMs); }));
  clock->Advance(FI::PollFloorMs - 1);
  // At 499 ms the third poll must not have gone out; the next millisecond releases it.
  EXPECT_EQ(Polled(), 2);
  clock->Advance(1);
  ASSERT_TRUE(Reported(FI::Failed, FI::ErrorKey, FI::Expired));
  ASSERT_TRUE(invite->Wait(Tests::Scaled(5000)));
  {
    std::lock_guard lock(mu);
    ASSERT_FALSE(reports.empty());
    // The creation answer named no lifetime, so the default of 600 s is told. The cloud's secret
    // code is not part of the message.
    EXPECT_EQ(reports[0], (Json{{"type", "invite"}, {"state", "ready"}, {"join", "ABC123XYZ"}, {"lifetime", 600}}));
  }
  EXPECT_EQ(Polled(), 3);
  auto create = Calls(FI::CreatePath);
  ASSERT_EQ(create.size(), 1u);
  // The account's token goes with the creation alone; polls carry the invite's code and no
  // authorization.
  EXPECT_EQ(create[0].headers["authorization"], "Bearer token-1");
  EXPECT_EQ(Json::parse(create[0].body).value("device", "?"), account->Registration().DeviceName());
  for (auto& p : Calls(PollPath)) {
    EXPECT_EQ(p.headers["x-pylonar-invite"], "sec-9");
    EXPECT_FALSE(p.headers.count("authorization"));
  }
  // Closed at the cloud: no end call.
  EXPECT_TRUE(Calls(EndPath).empty());
}

TEST_F(InviteTest, TenFailedPollsAreRetriedTheEleventhFails) {
  Polls([](int) { return Answer{500, ""}; });
  Start();
  // Each failed poll is followed by a wait of 2000 ms: nothing at 1999, the next poll at 2000.
  // After ten rounds the eleventh poll is out, and its failure ends the invite.
  for (int n = 1; n <= FI::MaxFailedPolls; ++n) {
    ASSERT_TRUE(clock->WaitForTimers([&] { return Polled() == n && clock->TimerDueIn(FI::RetryMs); }, 10'000)) << n;
    clock->Advance(FI::RetryMs - 1);
    EXPECT_EQ(Polled(), n);  // not a millisecond early
    clock->Advance(1);
  }
  ASSERT_TRUE(Reported(FI::Failed, FI::ErrorKey, FI::FailedError));
  EXPECT_EQ(Polled(), FI::MaxFailedPolls + 1);
}

TEST_F(InviteTest, GonePollsAndExpiryEndTheInvite) {
  Polls([](int) { return Answer{410, ""}; });
  Start();
  ASSERT_TRUE(Reported(FI::Failed, FI::ErrorKey, FI::Expired));
  ASSERT_TRUE(invite->Wait(Tests::Scaled(5000)));
  // The cloud itself said the invite is gone, so it is not told to end it.
  EXPECT_TRUE(Calls(EndPath).empty());

  // Past the lifetime and its 5 s of grace the invite ends itself at the cloud.
  reports.clear();
  Created(Answer{200, Json{{"id", Id}, {"code", "c"}, {"join", "J"}, {"lifetime", 30}}.dump()});
  Polls([this](int) {
    // One millisecond past 30,000 + 5,000, since the limit itself still counts as alive. The jump
    // also uses up the poll floor, so the worker reaches the expiry check without a timer.
    clock->Advance(35'001);
    return Answer{200, R"({"offer":""})"};
  });
  Start();
  ASSERT_TRUE(Reported(FI::Failed, FI::ErrorKey, FI::Expired));
  ASSERT_TRUE(invite->Wait(Tests::Scaled(5000)));
  auto end = Calls(EndPath);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(Json::parse(end[0].body)["reason"], "expired");
}

// A friend's name is told as the join page let it be typed, whole up to its 40 characters
// (a browser's own name among them); one past that is cut to 40.
TEST_F(InviteTest, AFriendsNameIsToldWholeUpToWhatTheJoinPageTakes) {
  const std::string browser = "Chromium on Linux x86_64";
  const std::string forty = "Chromium on Linux x86_64, the big screen";
  ASSERT_EQ(forty.size(), 40u);
  for (const auto& [sent, told] : {std::pair{browser, browser}, std::pair{forty, forty}, std::pair{forty + "!", forty}}) {
    SCOPED_TRACE(sent);
    reports.clear();
    Polls([sent = sent](int) { return Offer("v=0 offer", sent); });
    Start();
    EXPECT_TRUE(Reported(FI::Asking, FI::NameKey, told));
    // A refusal finishes this worker, which leaves the next round to an invite of its own.
    invite->Decide(false);
    ASSERT_TRUE(invite->Wait(Tests::Scaled(5000)));
  }
}

TEST_F(InviteTest, SilenceFor120SecondsDeclinesTheFriend) {
  // The spaces and the control character are there to be cleaned away before the owner sees the
  // name.
  Polls([](int) { return Offer("v=0 offer", "  Mina\x01 "); });
  Start();
  ASSERT_TRUE(Reported(FI::Asking, FI::NameKey, "Mina"));
  // The decision wait must be running before the clock jumps the full 120 s.
  ASSERT_TRUE(clock->WaitForTimers([&] { return clock->TimerDueIn(FI::DecideMs); }));
  clock->Advance(FI::DecideMs);
  ASSERT_TRUE(Reported(FI::EndedState, FI::ReasonKey, FI::Declined));
  ASSERT_TRUE(invite->Wait(Tests::Scaled(5000)));
  auto decide = Calls(DecidePath);
  ASSERT_EQ(decide.size(), 1u);
  EXPECT_EQ(Json::parse(decide[0].body)["decision"], "decline");
  EXPECT_EQ(Polled(), 1);  // one friend per invite
  // A decision after the fact changes nothing.
  invite->Decide(true);
  EXPECT_TRUE(Calls(AnswerPath).empty());
}

// The owner says yes, but canAccept says no. The cloud still gets the accept, followed by an end
// with the reason busy.
TEST_F(InviteTest, AcceptedFriendWhoCannotJoinNowIsBusy) {
  Polls([](int) { return Offer("v=0 offer"); });
  Start(false);
  ASSERT_TRUE(Reported(FI::Asking));
  invite->Decide(true);
  invite->Decide(false);  // the second answer is ignored
  ASSERT_TRUE(invite->Wait(Tests::Scaled(5000)));
  EXPECT_EQ(Json::parse(Calls(DecidePath).at(0).body)["decision"], "accept");
  auto end = Calls(EndPath);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(Json::parse(end[0].body)["reason"], "busy");
  std::lock_guard lock(mu);
  // The check comes before the Connecting report, so the owner must never see that state here.
  for (const auto& r : reports) EXPECT_NE(r.value(FI::StateKey, ""), FI::Connecting);
}

TEST_F(InviteTest, StopWhileTheOwnerDecidesEndsTheInviteWithTheOwnersReason) {
  Polls([](int) { return Offer("v=0 offer"); });
  Start();
  ASSERT_TRUE(Reported(FI::Asking));
  invite->Stop("owner-cancel");
  ASSERT_TRUE(invite->Wait(Tests::Scaled(5000)));
  ASSERT_TRUE(cloud.answered.WaitUntil([&] { return Calls(EndPath).size() == 1; }));
  EXPECT_EQ(Json::parse(Calls(EndPath)[0].body)["reason"], "owner-cancel");
  // The stop also wakes the decision wait, but the worker leaves without sending a decline; the
  // end call alone carries the reason.
  EXPECT_TRUE(Calls(DecidePath).empty());
  // With no invite left, TearDown has nothing to stop.
  invite.reset();
}

TEST_F(InviteTest, AFriendsBrowserJoinsOverARealPeer) {
  // Plays the browser's side: it makes the offer, and the invite's own peer answers it.
  auto friendPeer = Link::RtcPeer::Create({}, false);
  const std::string offer = friendPeer->Offer();
  Polls([offer](int) { return Offer(offer, "Jun"); });
  cloud.OnOpen("POST", FI::Prefix, [&](const Tests::CloudDouble::Request& r) {
    // Hands the posted answer back to the friend's peer, which completes the exchange and lets the
    // channel open.
    if (r.path == AnswerPath) friendPeer->SetRemote(Json::parse(r.body)["answer"].get<std::string>());
    return Answer{200, "{}"};
  });
  std::promise<std::string> joined;
  Start(true, [&](std::shared_ptr<Link::RtcPeer> peer, Link::RtcPeer::PipePtr pipe, std::string name) {
    EXPECT_TRUE(pipe);
    joined.set_value(name);
    // After the handover the peer belongs to the owner, so the callback disposes of it, not the
    // invite.
    peer->Dispose();
  });
  ASSERT_TRUE(Reported(FI::Asking, FI::NameKey, "Jun"));
  invite->Decide(true);
  auto f = joined.get_future();
  ASSERT_EQ(f.wait_for(Tests::ScaledLimit(std::chrono::seconds(30))), std::future_status::ready);
  EXPECT_EQ(f.get(), "Jun");
  ASSERT_TRUE(invite->Wait(Tests::Scaled(5000)));
  EXPECT_TRUE(Reported(FI::Connecting, FI::NameKey, "Jun"));
  // The one end call is the worker's own, made before the friend was handed over.
  ASSERT_EQ(Calls(EndPath).size(), 1u);
  EXPECT_EQ(Json::parse(Calls(EndPath)[0].body)["reason"], "joined");
  // A friend was handed over: stopping the invite does not end it again.
  invite->Stop("later");
  EXPECT_EQ(Calls(EndPath).size(), 1u);
  friendPeer->Dispose();
}

}  // namespace
}  // namespace Pylonar::Web
