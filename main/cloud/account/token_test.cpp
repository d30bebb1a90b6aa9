#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "main/cloud/account/endpoints.h"
#include "main/cloud/account/signin_test_support.h"
#include "testsupport/events.h"

namespace Pylonar::Cloud {
namespace {

using Answer = Tests::CloudDouble::Answer;
namespace fs = std::filesystem;

fs::path RecordFile() { return Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName; }

class TokenTest : public SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    if (IsSkipped()) return;
    signIn->StoreResult("id-1", Sys::UnixMs() + 300'000, "acct-1", "refresh-1", "mina@example.test");
    cloud.OnIdentity("POST", "/v1/token", [this](const Tests::CloudDouble::Request& r) {
      std::lock_guard lock(mu);
      bodies.push_back(r.body);
      queries.push_back(r.target);
      return answer;
    });
  }
  static Answer Refreshed(const std::string& id, const std::string& refresh, const char* lifetime = "3600") {
    nlohmann::json body = {{"id_token", id}, {"refresh_token", refresh}, {"user_id", "acct-1"}, {"token_type", "Bearer"}};
    if (lifetime) body["expires_in"] = lifetime;
    return Answer{200, body.dump()};
  }
  size_t Refreshes() { return cloud.Count("POST", "/v1/token"); }

  Answer answer = Refreshed("id-2", "refresh-1");
  std::vector<std::string> bodies, queries;
};

TEST_F(TokenTest, TheMarginDecidesWhetherARefreshIsSent) {
  // Five minutes left: enough for a margin of 0, not for the hub's 600 000.
  EXPECT_EQ(account->Tokens().Token(0), "id-1");
  EXPECT_EQ(Refreshes(), 0u);
  fs::remove(RecordFile());
  EXPECT_EQ(account->Tokens().Token(600'000), "id-2");
  ASSERT_EQ(Refreshes(), 1u);
  EXPECT_EQ(bodies[0], "grant_type=refresh_token&refresh_token=refresh-1");
  EXPECT_NE(queries[0].find("key=test-api-key"), std::string::npos);
  // The same refresh token came back: the record is not written again.
  EXPECT_FALSE(fs::exists(RecordFile()));
  // Lifetime 3 600 s less a minute.
  EXPECT_TRUE(account->Tokens().HeldToken(3'539'999));
  EXPECT_FALSE(account->Tokens().HeldToken(3'540'000));

  account->Tokens().SetIdToken("id-3", Sys::UnixMs() + 1'000);
  EXPECT_EQ(account->Tokens().Token(0), "id-3");
  EXPECT_EQ(Refreshes(), 1u);
}

TEST_F(TokenTest, ARotatedRefreshTokenIsSavedSealedAndUsedAfterARestart) {
  answer = Refreshed("id-2", "refresh-2");
  EXPECT_EQ(account->Tokens().Token(600'000), "id-2");
  std::ifstream file(RecordFile());
  std::string saved((std::istreambuf_iterator<char>(file)), {});
  EXPECT_FALSE(saved.empty());
  EXPECT_EQ(saved.find("refresh-2"), std::string::npos);

  signIn.reset();
  account = std::make_unique<Account>(vault.get(), nullptr);
  signIn = std::make_unique<AccountSignIn>(account.get());
  answer = Refreshed("id-3", "refresh-2");
  EXPECT_EQ(account->Tokens().Token(0), "id-3");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1], "grant_type=refresh_token&refresh_token=refresh-2");
}

TEST_F(TokenTest, ARevokedSessionSignsOutOnceAndTheCallersSeeTheError) {
  int ended = 0;
  signIn->SessionEnded.connect([&] { ++ended; });
  answer = Answer{400, R"({"error":{"code":400,"message":"INVALID_REFRESH_TOKEN"}})"};
  account->Tokens().SetIdToken("", 0);
  // The account loop asks for a token too: signing out stops that loop while it may wait for
  // the refresh.
  Tests::Gate loopAsked;
  std::vector<std::string> errors(4);
  account->Loop().SetStep(AccountLoop::PassStep::Session, [&] {
    try {
      account->Tokens().Token(0);
    } catch (const std::exception& x) {
      errors[3] = x.what();
    }
    loopAsked.Open();
    return AccountLoop::StepResult::StopLoop;
  });
  account->Loop().Start();
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&, i] {
      auto& e = errors[static_cast<size_t>(i)];
      try {
        account->Tokens().Token(0);
      } catch (const std::exception& x) {
        e = x.what();
      }
    });
  }
  for (auto& t : callers) t.join();
  ASSERT_TRUE(loopAsked.WaitFor(20000));
  // One refresh: the others waited for it and then found no session.
  EXPECT_EQ(Refreshes(), 1u);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "INVALID_REFRESH_TOKEN"), 1);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), TokenRefresh::NotSignedIn), 3);
  EXPECT_FALSE(account->Record().IsSignedIn());
  EXPECT_EQ(account->Record().AccountId(), "");
  EXPECT_EQ(Kind(), AccountState::Kind::SignedOut);

  // Signed out: the not-signed-in error without any request.
  EXPECT_THROW(account->Tokens().Token(0), InvalidOperation);
  EXPECT_EQ(Refreshes(), 1u);
}

TEST_F(TokenTest, OtherFailuresChangeNothing) {
  struct Case {
    Answer answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Answer{400, R"({"error":{"message":"QUOTA_EXCEEDED"}})"}, "QUOTA_EXCEEDED"},
      {Answer{403, R"({"error":{"message":"PERMISSION_DENIED"}})"}, "PERMISSION_DENIED"},
      {Answer{503, "down"}, "Identity request failed: HTTP 503"},
      {Refreshed("id-9", "refresh-9", "soon"), "cloud: the token lifetime is not a number: soon"},
  };
  int ended = 0;
  signIn->SessionEnded.connect([&] { ++ended; });
  for (const auto& c : cases) {
    answer = c.answer;
    account->Tokens().SetIdToken("id-1", Sys::UnixMs() + 1'000);
    try {
      account->Tokens().Token(600'000);
      ADD_FAILURE() << c.error;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_TRUE(account->Record().IsSignedIn()) << c.error;
    EXPECT_EQ(account->Record().OpenSealed(AccountRecord::RefreshTokenEntry, AccountRecord::ValueMember).value_or(""), "refresh-1");
  }
  EXPECT_EQ(ended, 0);
}

}  // namespace
}  // namespace Pylonar::Cloud
