// The approval wait against the cloud double on the fake clock, and the approving side's held
// devices.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "main/base/notices.h"
#include "main/cloud/approval/device_approval.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/keys/key_test_support.h"

namespace Pylonar::Cloud {
namespace {

using Json = nlohmann::json;
using Answer = Tests::CloudDouble::Answer;
using Request = Tests::CloudDouble::Request;
using Kind = AccountState::Kind;

class Approval : public Tests::KeyPcTest {
 protected:
  void SetUp() override {
    KeyPcTest::SetUp();
    if (IsSkipped()) return;
    cloud.On("GET", KeyNames::StatusPath, [](const Request&) { return Answer{200, R"({"on":false})"}; });
    cloud.On("GET", "/devices/dev-1", [this](const Request&) {
      std::lock_guard lock(mu);
      if (answers.empty()) return Answer{200, R"({"approved":false})"};
      Answer a = answers.front();
      answers.erase(answers.begin());
      return a;
    });
    approval = std::make_unique<DeviceApproval>(pc->account, *pc->keys);
    pc->account.StateChanged.connect([this](const AccountState& s) {
      std::lock_guard lock(mu);
      states.push_back(s);
    });
  }
  void TearDown() override {
    if (stop) stop->Cancel();
    if (wait.valid()) wait.get();
    approval.reset();
  }
  void Answers(std::vector<Answer> list) {
    std::lock_guard lock(mu);
    answers = std::move(list);
  }
  void StartWait() {
    stop = KeyStop::New();
    wait = std::async(std::launch::async, [this, s = stop] { return approval->AwaitApproval(s); });
  }
  // Waits until the poll's `n`th wait began.
  void AtWait(uint64_t n) { ASSERT_TRUE(Tests::WaitUntil([&] { return approval->Waits() >= n; }, 10'000)); }
  size_t Polls() { return cloud.Count("GET", "/devices/dev-1"); }
  std::vector<AccountState> States() {
    std::lock_guard lock(mu);
    return states;
  }

  std::unique_ptr<DeviceApproval> approval;
  std::mutex mu;
  std::vector<Answer> answers;
  std::vector<AccountState> states;
  std::shared_ptr<KeyStop> stop;
  std::future<bool> wait;
};

TEST(ApprovalPeriod, BacksOffWithTimeAndAbsence) {
  struct Case {
    int64_t elapsed;
    bool active;
    int64_t period;
  };
  for (const Case& c : std::vector<Case>{{0, true, 10'000}, {119'999, true, 10'000}, {120'000, true, 30'000},
                                         {599'999, true, 30'000}, {600'000, true, 60'000}, {0, false, 60'000},
                                         {599'999, false, 60'000}, {600'000, false, 300'000}, {9'000'000, false, 300'000}}) {
    EXPECT_EQ(DeviceApproval::PollPeriod(c.elapsed, c.active), c.period) << c.elapsed << " " << c.active;
  }
}

TEST_F(Approval, PollsUntilApprovedFollowingDeadlineAndOfflineFlag) {
  pc->account.Activity().SetActive(true);
  const int64_t deadline = Sys::UnixMs() + 86'400'000;
  Answers({Answer{200, Json{{"approved", false}, {"deadline", deadline}}.dump()},
           Answer{200, Json{{"approved", false}, {"deadline", deadline}}.dump()},
           Answer{200, "{}"}});
  StartWait();
  AtWait(1);
  ASSERT_EQ(States().size(), 1u);
  EXPECT_EQ(States()[0].kind, Kind::WaitingApproval);
  EXPECT_EQ(States()[0].account, "a@example.org");
  // Active at the window: the first poll comes after 10 s, not before.
  clock->Advance(9'999);
  EXPECT_EQ(Polls(), 0u);
  clock->Advance(1);
  AtWait(2);
  EXPECT_EQ(Polls(), 1u);
  ASSERT_EQ(States().size(), 2u);
  EXPECT_EQ(States()[1].deadline, deadline);

  // The same deadline again changes nothing; then two failed polls set the offline flag once.
  clock->Advance(10'000);
  AtWait(3);
  EXPECT_EQ(States().size(), 2u);
  Tests::CloudDouble::PointAt(std::string("https://127.0.0.1:1/v1\nhttps://127.0.0.2:1\n") + cloud.Ca().caFile.string());
  clock->Advance(10'000);
  AtWait(4);
  clock->Advance(10'000);
  AtWait(5);
  auto s = States();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_TRUE(s[2].offline);
  EXPECT_EQ(s[2].deadline, deadline);

  // The next answered poll clears it, and an answer without the approved key approves.
  Tests::CloudDouble::PointAt(cloud.PeerText());
  size_t notices = Base::Notices::All().size();
  clock->Advance(10'000);
  ASSERT_EQ(wait.wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
  EXPECT_TRUE(wait.get());
  s = States();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_FALSE(s[3].offline);
  EXPECT_EQ(Base::Notices::All().size(), notices + 1);
  EXPECT_EQ(Base::Notices::All()[0].Kind, DeviceApproval::ApprovedNoticeKind);
}

TEST_F(Approval, AwayPollsEveryMinuteAndAWakePollsAtOnce) {
  // The key fixture's PC is at its window; this one is away from it.
  pc->account.Activity().SetActive(false);
  StartWait();
  AtWait(1);
  clock->Advance(59'999);
  EXPECT_EQ(Polls(), 0u);
  clock->Advance(1);
  AtWait(2);
  EXPECT_EQ(Polls(), 1u);
  pc->account.Loop().Nudge("hub message");
  AtWait(3);
  EXPECT_EQ(Polls(), 2u);
}

// A wake that comes while the service's "not yet" is on its way (the other device approved this
// one meanwhile) asks again at once, not at the next poll a minute on: the wake during the
// status read before the first wait, and during a poll.
TEST_F(Approval, AWakeWhileAnAnswerIsOnItsWayAsksAgainAtOnce) {
  for (const std::string& path : {std::string(KeyNames::StatusPath), std::string("/devices/dev-1")}) {
    SCOPED_TRACE(path);
    pc->account.Activity().SetActive(false);
    struct Gate {
      std::promise<void> woken;
      std::shared_future<void> open = woken.get_future().share();
      std::atomic<int> asked{0}, polls{0};
    };
    auto gate = std::make_shared<Gate>();
    cloud.On("GET", KeyNames::StatusPath, [gate, held = path == KeyNames::StatusPath](const Request&) {
      if (held && ++gate->asked == 1) gate->open.wait();
      return Answer{200, R"({"on":false})"};
    });
    cloud.On("GET", "/devices/dev-1", [gate, held = path != KeyNames::StatusPath](const Request&) {
      const int n = ++gate->polls;
      if (held && n == 1) {
        ++gate->asked;
        gate->open.wait();
        return Answer{200, R"({"approved":false})"};
      }
      return Answer{200, R"({"approved":true})"};
    });
    const uint64_t waits = approval->Waits();
    StartWait();
    if (path != KeyNames::StatusPath) {
      AtWait(waits + 1);
      clock->Advance(60'000);
    }
    ASSERT_TRUE(Tests::WaitUntil([&] { return gate->asked.load() == 1; }));
    pc->account.Loop().WakeSync();
    gate->woken.set_value();
    ASSERT_EQ(wait.wait_for(std::chrono::milliseconds(Tests::Scaled(Tests::WaitLimitMs))), std::future_status::ready)
        << "the wake was not heard";
    EXPECT_TRUE(wait.get());
    EXPECT_EQ(gate->polls.load(), path == KeyNames::StatusPath ? 1 : 2);
  }
}

// Between its polls the wait holds the service's decision wait: an answer that says allowed
// polls at once; any other answer (none of the flag, a flag that is no boolean, not yet given at
// once, a failure) leaves the plain wait, with no poll before its time and no second hold.
TEST_F(Approval, TheDecisionWaitPollsAtOnceOnlyWhenTheServiceSaysAllowed) {
  pc->account.Activity().SetActive(false);  // a minute between the polls
  const std::string decision = std::string("/devices/dev-1") + DeviceApproval::DecisionSuffix;
  struct Case {
    const char* name;
    Answer answer;
    bool pollsAtOnce;
  };
  for (const Case& c : {Case{"no flag", {200, "{}"}, false}, Case{"no boolean", {200, R"({"approved":"yes"})"}, false},
                        Case{"not yet at once", {200, R"({"approved":false})"}, false}, Case{"failure", {404, "{}"}, false},
                        Case{"allowed", {200, R"({"approved":true})"}, true}}) {
    SCOPED_TRACE(c.name);
    cloud.On("GET", decision, [a = c.answer](const Request&) { return a; });
    Answers({Answer{200, "{}"}});  // the entry's poll, when it comes, says allowed
    const int before = cloud.answered.Value();
    const size_t holds = cloud.Count("GET", decision);
    StartWait();
    ASSERT_TRUE(Tests::WaitUntil([&] { return cloud.Count("GET", decision) >= holds + 1; }));
    if (c.pollsAtOnce) {
      ASSERT_EQ(wait.wait_for(std::chrono::milliseconds(Tests::Scaled(Tests::WaitLimitMs))), std::future_status::ready)
          << "the service's allowed did not end the wait at once";
      EXPECT_TRUE(wait.get());
    } else {
      // The status read, the hold: nothing more until the clock moves.
      EXPECT_FALSE(cloud.answered.WaitFor(before + 3, 2000)) << cloud.Count("GET", decision) - holds << " holds, " << Polls() << " polls";
      EXPECT_EQ(Polls(), 0u);
      EXPECT_EQ(cloud.Count("GET", decision), holds + 1);
      stop->Cancel();
      wait.get();
    }
  }
}

TEST_F(Approval, AGoneEntrySignsOutAndSaysWhy) {
  std::vector<std::string> reasons;
  approval->ForcedSignOut.connect([&](const std::string& why) { reasons.push_back(why); });
  Answers({Answer{404, "{}"}});
  StartWait();
  AtWait(1);
  clock->Advance(60'000);
  ASSERT_EQ(wait.wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
  EXPECT_FALSE(wait.get());
  EXPECT_FALSE(pc->account.Record().IsSignedIn());
  EXPECT_NE(pc->account.CurrentState().kind, Kind::WaitingApproval);
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_FALSE(reasons[0].empty());
}

// A decision the service refuses as from no account's PC (the account was removed) says so in
// words, and the account stops saying it syncs; another failure of the service keeps its
// code and leaves the state alone.
TEST_F(Approval, ADecisionRefusedAsFromNoAccountSaysTheSignInIsGone) {
  cloud.On("POST", "/devices/dev-9/approve", [](const Request&) { return Answer{500, "{}"}; });
  pc->account.SetState(AccountState::Of(Kind::Running));
  auto failed = approval->Decide("dev-9", true, false);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, std::string(DeviceList::DeviceFailurePrefix) + "500");
  EXPECT_EQ(pc->account.CurrentState().kind, Kind::Running);

  cloud.On("POST", "/devices/dev-9/approve", [](const Request&) { return Answer{401, R"({"error":"unauthorized"})"}; });
  failed = approval->Decide("dev-9", true, false);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, DeviceList::SignInGoneText());
  EXPECT_EQ(failed->find("HTTP"), std::string::npos) << *failed;
  const AccountState now = pc->account.CurrentState();
  EXPECT_EQ(now.kind, Kind::Failed);
  EXPECT_EQ(now.message, DeviceList::SignInGoneText());
}

TEST_F(Approval, CancellingDuringTheDelaySendsNothing) {
  StartWait();
  AtWait(1);
  stop->Cancel();
  ASSERT_EQ(wait.wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
  EXPECT_FALSE(wait.get());
  EXPECT_EQ(Polls(), 0u);
  // As the loop's Approval step, the loop's own stop ends the wait.
  approval->Install();
  pc->account.Loop().Start();
  AtWait(2);
  pc->account.Loop().Stop();
  EXPECT_EQ(Polls(), 0u);
}

TEST_F(Approval, TheWaitRunsTheComparisonWhileProtectionIsOnWithoutAKey) {
  cloud.On("GET", KeyNames::StatusPath, [](const Request&) {
    return Answer{200, Json{{"on", true}, {"wipe", Json{{"deviceId", "dev-2"}, {"running", true}}}}.dump()};
  });
  std::atomic<int> sas{0};
  cloud.OnPrefix("GET", "/devices/dev-1/sas", [&](const Request&) {
    ++sas;
    return Answer{404, "{}"};
  });
  StartWait();
  AtWait(1);
  EXPECT_TRUE(pc->keys->E2eOn());
  EXPECT_EQ(pc->keys->WipeInfo().value("deviceId", ""), "dev-2");
  stop->Cancel();
  ASSERT_EQ(wait.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  EXPECT_FALSE(wait.get());
}

TEST_F(Approval, HeldDevicesAreShownAgainOrForgotten) {
  // No record: nothing is asked.
  EXPECT_FALSE(approval->ShowHeld("dev-2"));
  EXPECT_EQ(cloud.Count("GET", "/devices/dev-2/hold"), 0u);

  struct Case {
    const char* name;
    int status;
    Json body;
    bool held;
  };
  const std::vector<Case> cases = {
      {"held with the same check", 200, Json{{"held", true}, {"check", "c-1"}}, true},
      {"held with another check", 200, Json{{"held", true}, {"check", "c-2"}}, false},
      {"a failure keeps it", 503, Json::object(), true},
      {"410 forgets it", 410, Json::object(), false},
      {"404 forgets it", 404, Json::object(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.On("GET", "/devices/dev-2/hold", [&](const Request&) { return Answer{c.status, c.body.dump()}; });
    approval->Hold("dev-2", {"123 456", "c-1"});
    EXPECT_EQ(approval->ShowHeld("dev-2"), c.held);
    auto sent = pc->keys->Requests().Sent();
    if (c.held) {
      EXPECT_NE(approval->Held("dev-2"), nullptr);
      EXPECT_EQ(sent.DeviceId, "dev-2");
      EXPECT_EQ(sent.Code, "123 456");
      EXPECT_FALSE(sent.Shown);
    } else {
      EXPECT_EQ(approval->Held("dev-2"), nullptr);
      EXPECT_EQ(sent.DeviceId, "");
    }
  }
}

}  // namespace
}  // namespace Pylonar::Cloud
