// The one-time codes of the program's browser sign-in at the service: the program asks for the
// sign-in first; the page's sign-in with the program's challenge gives a code and no token,
// only for a sign-in asked for; the code is redeemed once, only with the verifier of its
// challenge, for its state and port, before it expires; it is kept hashed and in the
// database, so that another instance on the same database redeems it, and of two redeeming it
// at once one gets it. The program's own S256 makes the challenges, so both sides of the
// contract are the real ones.
#include <atomic>
#include <thread>

#include "cloud_service/identity.h"
#include "cloud_service/signin_code.h"
#include "cloud_service/test_support.h"
#include "main/cloud/account/signin.h"
#include "testsupport/test_env.h"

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
  // The program's request of a sign-in: the answer.
  HttpResult Ask(const std::string& challenge, const std::string& state = State, const std::string& port = Port,
                 const std::string& name = "Mina's PC", const CallFrom& from = {}) {
    return Call(server_->Port(), ca_.caFile.string(), "POST", "/v1/identity/signin-request",
                json{{"challenge", challenge}, {"state", state}, {"port", port}, {"name", name}}.dump(), {}, from);
  }
  // The page's sign-in with the program's challenge: the answer.
  HttpResult PageSignIn(const std::string& challenge, const std::string& state = State, const std::string& port = Port) {
    return Api("POST", "/identity/signin",
               json{{"email", Email}, {"password", Password}, {"challenge", challenge}, {"state", state}, {"port", port}}.dump());
  }
  // A code of a sign-in asked for with a new verifier (kept as verifier_), by a program at
  // `from` (this PC's loopback address when empty).
  std::string Code(const std::string& from = {}) {
    std::tie(verifier_, challenge_) = AccountSignIn::NewVerifier();
    EXPECT_EQ(200, Ask(challenge_, State, Port, "Mina's PC", {.address = from}).status);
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
  ASSERT_EQ(200, Ask(challenge_).status);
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
    std::function<std::string(const std::string& verifier)> verifier;
    std::string state, port;
  };
  const std::vector<Case> cases = {
      {"another verifier", [](const std::string&) { return AccountSignIn::NewVerifier().first; }, State, Port},
      {"the verifier off by one character", [](const std::string& v) { return OffByOne(v); }, State, Port},
      {"the verifier one character short", [](const std::string& v) { return v.substr(0, v.size() - 1); }, State, Port},
      {"another state", [](const std::string& v) { return v; }, State.substr(0, 31) + "d", Port},
      {"another port", [](const std::string& v) { return v; }, State, "4322"},
      {"the challenge for a verifier", [this](const std::string&) { return challenge_; }, State, Port},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string code = Code();
    EXPECT_EQ(400, Redeem(code, c.verifier(verifier_), c.state, c.port).status);
    EXPECT_EQ(400, Redeem(code, verifier_).status) << "the code went with the wrong exchange";
  }
  EXPECT_EQ(400, Redeem(OffByOne(Code()), verifier_).status) << "a code off by one character";
  EXPECT_EQ(200, Redeem(Code(), verifier_).status) << "the near miss: everything right";
}

// A verifier one character shorter than the shortest there may be is refused for its length,
// even with the challenge made from it; the shortest is taken.
TEST_P(CloudSignInCode, AVerifierOneCharacterTooShortIsRefusedForItsLength) {
  for (const size_t length : {size_t{42}, size_t{43}}) {
    SCOPED_TRACE(length);
    const std::string verifier = std::string(length - 3, 'v') + "-._";
    const std::string challenge = AccountSignIn::ChallengeOf(verifier);
    ASSERT_EQ(200, Ask(challenge).status);
    HttpResult signedIn = PageSignIn(challenge);
    ASSERT_EQ(200, signedIn.status) << signedIn.body;
    EXPECT_EQ(length == 43 ? 200 : 400, Redeem(signedIn.Json().value("code", ""), verifier).status);
  }
}

// A code is good until its lifetime is over by the service's clock: a second before, it
// redeems; a second after, it is refused.
TEST_P(CloudSignInCode, ACodeExpiresAfterItsLifetime) {
  service_->HoldClock();
  const std::string early = Code(), earlyVerifier = verifier_, late = Code();
  service_->AdvanceClock(CloudService::SignInCodeLifetimeMs - 1000);
  EXPECT_EQ(200, Redeem(early, earlyVerifier).status);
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
  const std::string widest = AccountSignIn::NewVerifier().second;
  ASSERT_EQ(200, Ask(challenge_).status);
  ASSERT_EQ(200, Ask(widest, State, "65535").status);
  const std::vector<Case> cases = {
      {challenge_, State, Port, 200},
      {challenge_.substr(0, 42), State, Port, 400},
      {challenge_ + "A", State, Port, 400},
      {challenge_.substr(0, 42) + "=", State, Port, 400},
      {challenge_, State.substr(0, 31), Port, 400},
      {challenge_, State.substr(0, 31) + "g", Port, 400},
      {challenge_, State, "0", 400},
      {widest, State, "65535", 200},
      {challenge_, State, "65536", 400},
  };
  for (const Case& c : cases) {
    HttpResult r = Api("POST", "/identity/signin",
                       json{{"email", Email}, {"password", Password}, {"challenge", c.challenge}, {"state", c.state}, {"port", c.port}}.dump());
    EXPECT_EQ(c.status, r.status) << c.challenge << " " << c.state << " " << c.port << " " << r.body;
    EXPECT_EQ(c.status == 200, r.Json().contains("code"));
    if (c.status == 400) {
      EXPECT_EQ("challenge", r.Json().value("error", "")) << "refused for its form, not as not asked for";
    }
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
  ASSERT_EQ(200, Ask(challenge_, State, "9").status);
  HttpResult current = Api("GET", base + "&challenge=" + challenge_);
  EXPECT_EQ(200, current.status);
  EXPECT_NE(std::string::npos, current.body.find("data-challenge=\"" + challenge_ + "\""));
  EXPECT_NE(std::string::npos, current.body.find("data-asked=\"yes\""));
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

// Two instances on one database redeeming one code at the same moment: exactly one gets the
// tokens, every time.
TEST_P(CloudSignInCode, OfTwoInstancesRedeemingOneCodeAtOnceOneGetsIt) {
  auto store = CloudService::OpenStore(database_);
  CloudService::Service other(MakeConfig(), std::move(store));
  CloudService::Server otherServer(other);
  std::string why;
  ASSERT_TRUE(otherServer.Start(&why)) << why;
  constexpr int Pairs = 20;
  for (int i = 0; i < Pairs; ++i) {
    SCOPED_TRACE(i);
    const Step step("redeeming the code of pair " + std::to_string(i));
    // Each pair's program asks from an address of its own: the service counts a program's
    // requests by address, and this is no flood.
    const std::string code = Code("127.0.3." + std::to_string(i + 1));
    std::atomic<int> waiting{2};
    int statuses[2] = {0, 0};
    auto redeem = [&](int side) {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      statuses[side] = Redeem(code, verifier_, State, Port, side == 0 ? server_->Port() : otherServer.Port()).status;
    };
    std::thread first(redeem, 0), second(redeem, 1);
    first.join();
    second.join();
    EXPECT_EQ(1, (statuses[0] == 200) + (statuses[1] == 200)) << statuses[0] << " " << statuses[1];
    EXPECT_EQ(400, std::max(statuses[0], statuses[1]));
  }
}

// The page's sign-in gets a code only for a sign-in a program asked for, with that challenge,
// state and port, while the request runs; the near miss is the request exactly so. The
// request itself is taken only of the program's form, once per challenge.
TEST_P(CloudSignInCode, ACodeIsMadeOnlyForASignInAProgramAskedFor) {
  service_->HoldClock();
  const std::string asked = challenge_;
  ASSERT_EQ(200, Ask(asked).status);
  const std::string unasked = AccountSignIn::NewVerifier().second;
  struct Case {
    const char* what;
    std::string challenge, state, port;
  };
  const std::vector<Case> cases = {
      {"no request of the challenge", unasked, State, Port},
      {"another state", asked, State.substr(0, 31) + "d", Port},
      {"another port", asked, State, "4322"},
  };
  for (const Case& c : cases) {
    HttpResult r = PageSignIn(c.challenge, c.state, c.port);
    EXPECT_EQ(400, r.status) << c.what;
    EXPECT_EQ("unregistered", r.Json().value("error", "")) << c.what;
    EXPECT_FALSE(r.Json().contains("code")) << c.what;
  }
  EXPECT_EQ(200, PageSignIn(asked).status) << "the near miss: the sign-in asked for";
  EXPECT_EQ(200, PageSignIn(asked).status) << "again, while it runs";
  service_->AdvanceClock(CloudService::SignInRequestLifetimeMs);
  EXPECT_EQ(200, PageSignIn(asked).status) << "its last moment";
  service_->AdvanceClock(1);
  EXPECT_EQ("unregistered", PageSignIn(asked).Json().value("error", "")) << "it ran out";

  const std::string fresh = AccountSignIn::NewVerifier().second;
  const struct {
    const char* what;
    std::string name;
    int status;
  } names[] = {
      {"no name", "", 400},
      {"a control character", "Mina\nPC", 400},
      {"one byte too long", std::string(201, 'n'), 400},
      {"the longest", std::string(200, 'n'), 200},
  };
  for (const auto& n : names) EXPECT_EQ(n.status, Ask(n.status == 200 ? fresh : unasked, State, Port, n.name).status) << n.what;
  EXPECT_EQ(409, Ask(fresh).status) << "a challenge asked for already";
  EXPECT_EQ(400, Ask(fresh.substr(0, 42)).status);
  EXPECT_EQ(400, Ask(unasked, State.substr(0, 31)).status);
  EXPECT_EQ(400, Ask(unasked, State, "0").status);
}

// The page of a link no program asked for says so and offers no form; the page of one asked
// for names the PC (as text, whatever its name holds) and how long ago it asked.
TEST_P(CloudSignInCode, ThePageNamesThePcThatAskedAndRefusesALinkNoOneAskedFor) {
  service_->HoldClock();
  const std::string base = "/signin?port=" + std::string(Port) + "&state=" + State + "&challenge=";
  HttpResult unasked = Api("GET", base + challenge_);
  EXPECT_EQ(200, unasked.status);
  EXPECT_NE(std::string::npos, unasked.body.find("data-asked=\"no\"")) << unasked.body;
  ASSERT_EQ(200, Ask(challenge_, State, Port, "<b>\"Mina's\" & PC</b>").status);
  service_->AdvanceClock(95'000);
  HttpResult asked = Api("GET", base + challenge_);
  EXPECT_NE(std::string::npos, asked.body.find("data-asked=\"yes\"")) << asked.body;
  EXPECT_NE(std::string::npos, asked.body.find("data-pc=\"&lt;b&gt;&quot;Mina&#39;s&quot; &amp; PC&lt;/b&gt;\"")) << asked.body;
  EXPECT_NE(std::string::npos, asked.body.find("data-ago=\"95\""));
  EXPECT_EQ(std::string::npos, asked.body.find("<b>")) << "the name is never markup";
  EXPECT_NE(std::string::npos, Api("GET", "/signin?port=4322&state=" + State + "&challenge=" + challenge_).body.find("data-asked=\"no\""))
      << "another port";
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudSignInCode, ::testing::Values("sqlite", "postgres"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
