// The one-time codes of the program's browser sign-in at the service: the page's sign-in with
// the program's challenge gives a code and no token; the code is redeemed once, only with the
// verifier of its challenge, for its state and port, before it expires; it is kept hashed and
// in the database, so that another instance on the same database redeems it. The program's
// own S256 makes the challenges, so both sides of the contract are the real ones.
#include "cloud_service/identity.h"
#include "cloud_service/signin_code.h"
#include "cloud_service/test_support.h"
#include "main/cloud/account/signin.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;
using Cloud::AccountSignIn;

constexpr const char* Email = "ann@example.test";
constexpr const char* Password = "correct horse battery";
const std::string State(32, 'c');
constexpr const char* Port = "4321";

class CloudSignInCode : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    if (HasFatalFailure()) return;
    account_ = service_->AddAccount(Email, Password);
    std::tie(verifier_, challenge_) = AccountSignIn::NewVerifier();
  }
  // The page's sign-in with the program's challenge: the answer.
  HttpResult PageSignIn(const std::string& challenge) {
    return Api("POST", "/identity/signin",
               json{{"email", Email}, {"password", Password}, {"challenge", challenge}, {"state", State}, {"port", Port}}.dump());
  }
  std::string Code() {
    HttpResult r = PageSignIn(challenge_);
    EXPECT_EQ(200, r.status) << r.body;
    return r.Json().value("code", "");
  }
  HttpResult Redeem(const std::string& code, const std::string& verifier, const std::string& state = State,
                    const std::string& port = Port, uint16_t at = 0) {
    const std::string body = json{{"code", code}, {"verifier", verifier}, {"state", state}, {"port", port}}.dump();
    return Call(at ? at : server_->Port(), ca_.caFile.string(), "POST", "/v1/identity/code", body, {});
  }
  // `text` with its last character changed to its neighbour.
  static std::string OffByOne(std::string text) {
    text.back() = text.back() == 'a' ? 'b' : 'a';
    return text;
  }

  std::string account_, verifier_, challenge_;
};

TEST_P(CloudSignInCode, ThePageGetsACodeThatOnlyTheChallengesVerifierRedeemsOnce) {
  // No token reaches the page: only a code, stored as its hash.
  HttpResult signedIn = PageSignIn(challenge_);
  ASSERT_EQ(200, signedIn.status) << signedIn.body;
  const json answer = signedIn.Json();
  const std::string code = answer.value("code", "");
  ASSERT_GE(code.size(), 40u);
  EXPECT_FALSE(answer.contains("idToken"));
  EXPECT_FALSE(answer.contains("refreshToken"));
  EXPECT_EQ(0, service_->store().Query("SELECT COUNT(*) FROM sessions WHERE account_id = ?", {account_})[0].Int(0))
      << "no session before the exchange";
  CloudService::Rows kept = service_->store().Query("SELECT code_hash, challenge FROM signin_codes");
  ASSERT_EQ(1u, kept.size());
  EXPECT_EQ(CloudService::Sha256Hex(code), kept[0].Text(0));
  EXPECT_EQ(challenge_, kept[0].Text(1));

  // The exchange: the program's tokens of the person's account, which count at the service.
  HttpResult redeemed = Redeem(code, verifier_);
  ASSERT_EQ(200, redeemed.status) << redeemed.body;
  const json tokens = redeemed.Json();
  EXPECT_EQ(account_, tokens.value("uid", ""));
  EXPECT_EQ(Email, tokens.value("email", ""));
  EXPECT_EQ(200, Api("GET", "/web/pcs", {}, {{"Authorization", "Bearer " + tokens.value("idToken", "")}}).status);
  EXPECT_EQ(200, Api("POST", "/identity/v1/token", "grant_type=refresh_token&refresh_token=" + tokens.value("refreshToken", ""),
                     {{"Content-Type", "application/x-www-form-urlencoded"}})
                     .status);
  // A second time it is refused, and the refusal reads as any other.
  HttpResult replayed = Redeem(code, verifier_);
  EXPECT_EQ(400, replayed.status);
  EXPECT_EQ("invalid-code", replayed.Json().value("error", ""));
}

// Each part of the exchange one step off: refused, and the code is gone with that attempt
// (the right exchange after it is refused too); the same exchange exactly right succeeds.
TEST_P(CloudSignInCode, AnExchangeOneStepOffIsRefusedAndSpendsTheCode) {
  struct Case {
    const char* what;
    std::string verifier, state, port;
  };
  const std::vector<Case> cases = {
      {"another verifier", AccountSignIn::NewVerifier().first, State, Port},
      {"the verifier off by one character", OffByOne(verifier_), State, Port},
      {"the verifier one character short", verifier_.substr(0, verifier_.size() - 1), State, Port},
      {"another state", verifier_, State.substr(0, 31) + "d", Port},
      {"another port", verifier_, State, "4322"},
      {"the challenge for a verifier", challenge_, State, Port},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string code = Code();
    EXPECT_EQ(400, Redeem(code, c.verifier, c.state, c.port).status);
    EXPECT_EQ(400, Redeem(code, verifier_).status) << "the code went with the wrong exchange";
  }
  EXPECT_EQ(400, Redeem(OffByOne(Code()), verifier_).status) << "a code off by one character";
  EXPECT_EQ(200, Redeem(Code(), verifier_).status) << "the near miss: everything right";
}

// A code is good until its lifetime is over by the service's clock: a second before, it
// redeems; a second after, it is refused.
TEST_P(CloudSignInCode, ACodeExpiresAfterItsLifetime) {
  service_->HoldClock();
  const std::string early = Code(), late = Code();
  service_->AdvanceClock(CloudService::SignInCodeLifetimeMs - 1000);
  EXPECT_EQ(200, Redeem(early, verifier_).status);
  service_->AdvanceClock(2000);
  EXPECT_EQ(400, Redeem(late, verifier_).status);
  EXPECT_EQ(0, service_->store().Query("SELECT COUNT(*) FROM signin_codes")[0].Int(0)) << "expired codes are swept";
}

// Only the program's form of a challenge, state and port gets a code; without a challenge the
// sign-in route answers tokens as before (the service's own pages sign in with them).
TEST_P(CloudSignInCode, OnlyTheProgramsFormGetsACode) {
  struct Case {
    std::string challenge, state, port;
    int status;
  };
  const std::vector<Case> cases = {
      {challenge_, State, Port, 200},
      {challenge_.substr(0, 42), State, Port, 400},
      {challenge_ + "A", State, Port, 400},
      {challenge_.substr(0, 42) + "=", State, Port, 400},
      {challenge_, State.substr(0, 31), Port, 400},
      {challenge_, State.substr(0, 31) + "g", Port, 400},
      {challenge_, State, "0", 400},
      {challenge_, State, "65535", 200},
      {challenge_, State, "65536", 400},
  };
  for (const Case& c : cases) {
    HttpResult r = Api("POST", "/identity/signin",
                       json{{"email", Email}, {"password", Password}, {"challenge", c.challenge}, {"state", c.state}, {"port", c.port}}.dump());
    EXPECT_EQ(c.status, r.status) << c.challenge << " " << c.state << " " << c.port << " " << r.body;
    EXPECT_EQ(c.status == 200, r.Json().contains("code"));
  }
  // A wrong password gets neither.
  HttpResult wrong = Api("POST", "/identity/signin",
                         json{{"email", Email}, {"password", "correct horse batter"}, {"challenge", challenge_}, {"state", State}, {"port", Port}}.dump());
  EXPECT_EQ(400, wrong.status);
  EXPECT_FALSE(wrong.Json().contains("code"));
  HttpResult plain = Api("POST", "/identity/signin", json{{"email", Email}, {"password", Password}}.dump());
  EXPECT_EQ(200, plain.status);
  EXPECT_TRUE(plain.Json().contains("refreshToken"));
}

// The sign-in page of an address without a challenge (a program that still takes tokens) is
// the page that says to update the program; a challenge of another form is no sign-in request.
TEST_P(CloudSignInCode, ThePageOfAnOlderProgramSignsNothingIn) {
  const std::string base = "/signin?port=9&state=" + State;
  HttpResult older = Api("GET", base);
  EXPECT_EQ(200, older.status);
  EXPECT_NE(std::string::npos, older.body.find("data-challenge=\"\"")) << older.body;
  EXPECT_NE(std::string::npos, older.body.find("data-t=\"signin.old\""));
  HttpResult current = Api("GET", base + "&challenge=" + challenge_);
  EXPECT_EQ(200, current.status);
  EXPECT_NE(std::string::npos, current.body.find("data-challenge=\"" + challenge_ + "\""));
  EXPECT_EQ(400, Api("GET", base + "&challenge=" + challenge_.substr(0, 42)).status);
}

// Two instances on one database: a code the first made is redeemed at the second, once.
TEST_P(CloudSignInCode, ACodeMadeAtOneInstanceIsRedeemedAtAnother) {
  auto store = CloudService::OpenStore(database_);
  CloudService::Service other(MakeConfig(), std::move(store));
  CloudService::Server otherServer(other);
  std::string why;
  ASSERT_TRUE(otherServer.Start(&why)) << why;
  const std::string code = Code();
  HttpResult there = Redeem(code, verifier_, State, Port, otherServer.Port());
  ASSERT_EQ(200, there.status) << there.body;
  EXPECT_EQ(account_, there.Json().value("uid", ""));
  EXPECT_EQ(400, Redeem(code, verifier_).status) << "spent at the other instance";
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudSignInCode, ::testing::Values("sqlite", "postgres"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
