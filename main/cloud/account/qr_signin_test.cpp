#include <atomic>
#include <thread>

#include "main/cloud/account/signin_test_support.h"
#include "main/security/unlock_phones.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Cloud {
namespace {

using Answer = Tests::CloudDouble::Answer;
using Request = Tests::CloudDouble::Request;

Answer Wait(int status, nlohmann::json body = nlohmann::json::object()) { return Answer{status, body.dump()}; }
Answer Done() {
  return Wait(200, {{"status", "done"}, {"customToken", "custom-1"}, {"approval", "approval-1"}, {"phoneId", "phone-1"}});
}

// The pairing service of the double, answering the waits from a script; the QR sign-in runs on
// its own thread while the test moves the fake clock whenever the operation waits on it.
class QrSignInTest : public SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    if (IsSkipped()) return;
    cloud.OnOpen("POST", "/pair", [this](const Request& r) {
      std::lock_guard lock(mu);
      opens.push_back(nlohmann::json::parse(r.body, nullptr, false));
      if (openAnswer.status != 200) return openAnswer;
      ++sessions;
      nlohmann::json body = {{"code", "c/" + std::to_string(sessions)}, {"secret", "s" + std::to_string(sessions)},
                             {"displayCode", "ABCD1234"}};
      if (lifetime) body["lifetime"] = *lifetime;
      return Answer{200, body.dump()};
    });
    cloud.OnOpen("GET", "/pair/", [this](const Request& r) {
      std::lock_guard lock(mu);
      waits.push_back({r.target, r.headers.count("x-pylonar-pair-secret") ? r.headers.at("x-pylonar-pair-secret") : ""});
      waitTicks.push_back(Sys::TickMs());
      if (script.empty()) return Answer{200, R"({"status":"waiting"})"};
      Answer next = script.front();
      script.erase(script.begin());
      return next;
    });
    cloud.OnIdentity("POST", "/v1/accounts:signInWithCustomToken", [this](const Request& r) {
      std::lock_guard lock(mu);
      exchanges.push_back(nlohmann::json::parse(r.body, nullptr, false));
      return exchangeAnswer;
    });
  }

  // Runs the QR sign-in to its end; `cancelAfterWaits` cancels once that many waits were asked.
  std::vector<QrLoginStep> Run(size_t cancelAfterWaits = 0) {
    std::vector<QrLoginStep> steps;
    std::atomic<bool> finished{false}, cancel{false};
    std::thread runner([&] {
      signIn->QrSignIn([&](const QrLoginStep& s) { steps.push_back(s); }, [&] { return cancel.load(); });
      finished = true;
    });
    auto deadline = std::chrono::steady_clock::now() + Tests::ScaledLimit(std::chrono::seconds(30));
    while (!finished && std::chrono::steady_clock::now() < deadline) {
      if (cancelAfterWaits) {
        std::lock_guard lock(mu);
        if (waits.size() >= cancelAfterWaits) cancel = true;
      }
      if (!cancel && clock->PendingTimers() > 0) {
        clock->Advance(500);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    cancel = true;
    runner.join();
    return steps;
  }
  static std::vector<std::string> Kinds(const std::vector<QrLoginStep>& steps) {
    std::vector<std::string> kinds;
    for (const auto& s : steps) kinds.push_back(s.kind);
    return kinds;
  }
  std::vector<int64_t> Gaps() {
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < waitTicks.size(); ++i) gaps.push_back(waitTicks[i] - waitTicks[i - 1]);
    return gaps;
  }

  std::vector<Answer> script;
  Answer openAnswer{200, ""};
  std::optional<int> lifetime = 90;
  Answer exchangeAnswer{200, nlohmann::json{{"idToken", IdTokenOf({{"user_id", "acct-9"}, {"email", "jun@example.test"}})},
                                            {"refreshToken", "refresh-9"},
                                            {"expiresIn", "3600"}}
                                 .dump()};
  int sessions = 0;
  std::vector<nlohmann::json> opens, exchanges;
  std::vector<std::pair<std::string, std::string>> waits;
  std::vector<int64_t> waitTicks;
};

using KindList = std::vector<std::string>;

TEST_F(QrSignInTest, ExpiredSessionsAreReplacedUntilThePhoneApproves) {
  script = {Wait(410), Wait(410), Wait(410), Done()};
  int64_t started = Sys::UnixMs();
  auto steps = Run();
  EXPECT_EQ(Kinds(steps), (KindList{"show", "show", "show", "show", "done"}));
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps[3], (QrLoginStep{"show", "pylonar://pair/c/4", "ABCD1234", started + 90'000, ""}));
  // Each session is waited on with its own code (escaped) and secret.
  ASSERT_EQ(waits.size(), 4u);
  EXPECT_EQ(waits[3].first, "/v1/pair/c%2F4/wait");
  EXPECT_EQ(waits[3].second, "s4");
  EXPECT_EQ(opens[0]["kind"], "pc-sign-in");
  EXPECT_EQ(opens[0]["name"], account->Registration().DeviceName());

  // The custom token was exchanged and the session stored like a browser sign-in.
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0], (nlohmann::json{{"token", "custom-1"}, {"returnSecureToken", true}}));
  EXPECT_TRUE(account->Record().IsSignedIn());
  EXPECT_EQ(account->Record().AccountId(), "acct-9");
  EXPECT_EQ(account->Record().AccountName(), "jun@example.test");
  EXPECT_EQ(account->Record().OpenSealed(AccountRecord::RefreshTokenEntry, AccountRecord::ValueMember).value_or(""), "refresh-9");
  EXPECT_TRUE(account->Tokens().HeldToken(3'539'999));
  EXPECT_FALSE(account->Tokens().HeldToken(3'540'000));
}

TEST_F(QrSignInTest, FiveSessionsWithoutADecisionExpire) {
  script = {Wait(404), Wait(404), Wait(404), Wait(404), Wait(404), Done()};
  auto steps = Run();
  EXPECT_EQ(Kinds(steps), (KindList{"show", "show", "show", "show", "show", "expired"}));
  EXPECT_EQ(sessions, 5);
  EXPECT_FALSE(account->Record().IsSignedIn());
}

TEST_F(QrSignInTest, FailedWaitsBackOffAndASuccessResetsTheCount) {
  script = {Wait(503), Wait(500), Wait(502), Wait(200, {{"status", "waiting"}}), Wait(503), Done()};
  auto steps = Run();
  EXPECT_EQ(Kinds(steps), (KindList{"show", "done"}));
  // 2, 4 and 8 s after the failures; the floor after an instant "waiting"; 2 s again.
  EXPECT_EQ(Gaps(), (std::vector<int64_t>{2'000, 4'000, 8'000, 1'000, 2'000}));
}

TEST_F(QrSignInTest, FiveFailedWaitsInARowEndWithAnError) {
  script = {Wait(500), Wait(500), Wait(500), Wait(500), Wait(500), Done()};
  auto steps = Run();
  ASSERT_EQ(Kinds(steps), (KindList{"show", "error"}));
  EXPECT_EQ(steps[1].message, "QR 로그인을 진행할 수 없습니다. 잠시 후 다시 시도해 주세요.");
  EXPECT_EQ(Gaps(), (std::vector<int64_t>{2'000, 4'000, 8'000, 16'000}));
}

TEST_F(QrSignInTest, ScannedIsReportedOnlyWithItsFlagAndDeniedEnds) {
  script = {Wait(200, {{"status", "scanned"}, {"seen", false}}), Wait(200, {{"status", "scanned"}, {"seen", true}}),
            Wait(200, {{"status", "denied"}})};
  lifetime.reset();
  int64_t started = Sys::UnixMs();
  auto steps = Run();
  ASSERT_EQ(Kinds(steps), (KindList{"show", "scanned", "denied"}));
  EXPECT_EQ(steps[0].expiry, started + 120'000);
  EXPECT_FALSE(account->Record().IsSignedIn());
}

TEST_F(QrSignInTest, CancellingDuringABackOffEndsWithoutAStep) {
  script = {Wait(503), Wait(503)};
  auto steps = Run(1);
  EXPECT_EQ(Kinds(steps), (KindList{"show"}));
  EXPECT_EQ(waits.size(), 1u);
}

TEST_F(QrSignInTest, FailuresOfOpeningAndOfTheExchangeGiveTheirTexts) {
  struct Case {
    Answer open;
    Answer exchange;
    KindList kinds;
    std::string message;
  };
  Answer good = exchangeAnswer;
  const std::vector<Case> cases = {
      {Answer{429, "pairing limit reached"}, good, {"error"}, "QR 로그인 요청이 너무 많습니다. 잠시 후 다시 시도해 주세요."},
      {Answer{400, "bad"}, good, {"error"}, "서비스가 QR 로그인 요청을 거절했습니다."},
      {Answer{200, ""}, Answer{200, R"({"idToken":"x.e30.","refreshToken":"r"})"}, {"show", "error"},
       "QR 로그인을 마치지 못했습니다. 다시 시도해 주세요."},
      {Answer{200, ""}, Answer{400, R"({"error":{"message":"INVALID_CUSTOM_TOKEN"}})"}, {"show", "error"},
       "QR 로그인을 마치지 못했습니다. 다시 시도해 주세요."},
  };
  for (const auto& c : cases) {
    openAnswer = c.open;
    exchangeAnswer = c.exchange;
    script = {Done()};
    auto steps = Run();
    EXPECT_EQ(Kinds(steps), c.kinds) << c.message;
    if (!steps.empty()) {
      EXPECT_EQ(steps.back().message, c.message);
    }
    EXPECT_FALSE(account->Record().IsSignedIn()) << c.message;
  }
}

TEST_F(QrSignInTest, TheApprovalGoesWithThisDevicesRegistration) {
  script = {Done()};
  ASSERT_EQ(Kinds(Run()), (KindList{"show", "done"}));
  account->Loop().Stop();
  account->Record().EditRecord([](nlohmann::json& r) { r[AccountRecord::DeviceIdEntry] = "dev-9"; });
  cloud.AddAccount(account->Tokens().Token(0), "acct-9");
  cloud.On("PUT", "/devices/dev-9", [](const Request&) { return Answer{200, "{}"}; });
  nlohmann::json body = nlohmann::json::object();
  account->Api().HubRaw("PUT", "/devices/dev-9", &body);
  auto all = cloud.Requests();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().headers["x-pylonar-claim"], "approval-1");
}

// The phone that approved the sign-in may ask to unlock this PC and is allowed without the
// person being asked; any other phone waits for the person, and so does that phone once the
// account signed out.
TEST_F(QrSignInTest, TheApprovingPhoneIsPreApprovedToUnlockUntilSignOut) {
  using Security::UnlockPhones;
  script = {Done()};
  ASSERT_EQ(Kinds(Run()), (KindList{"show", "done"}));
  account->Loop().Stop();
  UnlockPhones::Request("phone-2", "Other phone");
  EXPECT_EQ(UnlockPhones::Pending(), std::vector<std::string>{"phone-2"});
  UnlockPhones::Request("phone-1", "Scanning phone");
  EXPECT_EQ(UnlockPhones::List().count("phone-1"), 1u);
  EXPECT_EQ(UnlockPhones::Pending(), std::vector<std::string>{"phone-2"});

  UnlockPhones::Revoke("phone-1");
  UnlockPhones::KeepOnly({});
  script = {Done()};
  ASSERT_EQ(Kinds(Run()), (KindList{"show", "done"}));
  account->SignOut(true, false);
  UnlockPhones::Request("phone-1", "Scanning phone");
  EXPECT_EQ(UnlockPhones::List().count("phone-1"), 0u);
  EXPECT_EQ(UnlockPhones::Pending(), std::vector<std::string>{"phone-1"});
}

}  // namespace
}  // namespace Pylonar::Cloud
