// The program's browser sign-in against the service, with a second process posting to the
// program's loopback listener while the person signs in: another user's post is refused
// whatever it carries (even a code the service made for the person's own challenge), this
// user's post of a code made for another challenge or of tokens is refused, and the person's
// sign-in still completes to the person's account. The near miss: the code for the person's
// challenge, posted as this user, is taken; so the owner of the connection is what keeps
// another user out.
#include <unistd.h>

#include "main/cloud/account/signin.h"
#include "platform/process.h"
#include "tests/together/program_cloud_test_support.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;
using PageAddress = AccountPc::PageAddress;

constexpr const char* Stranger = "eve@example.test";
constexpr uid_t Nobody = 65534;

class ProgramSignIn : public ProgramCloud {
 protected:
  void SetUp() override {
    ProgramCloud::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!FindTool("curl")) GTEST_SKIP() << "no curl";
    stranger_ = service_->AddAccount(Stranger, ProgramPassword);
  }
  // A post of `body` to the listener by a second process, as this user or as `nobody`, as a
  // page of `origin` (none when empty): the answer's status (0 for none).
  static int Post(const PageAddress& a, const std::string& body, bool otherUser, const std::string& origin = {}) {
    std::vector<std::string> argv;
    if (otherUser) argv = {"setpriv", "--reuid=" + std::to_string(Nobody), "--regid=" + std::to_string(Nobody), "--clear-groups"};
    if (!origin.empty()) argv.insert(argv.end(), {"curl", "-H", "Origin: " + origin});
    else argv.push_back("curl");
    for (const std::string& s : {std::string("-s"), std::string("-o"), std::string("/dev/null"), std::string("-w"),
                                 std::string("%{http_code}"), std::string("--max-time"), std::string("60"), std::string("--data-binary"), body,
                                 "http://127.0.0.1:" + std::to_string(a.port) + "/done/" + a.state})
      argv.push_back(s);
    auto run = Sys::RunProcess(argv, {.timeoutMs = Tests::Scaled(90'000)});
    return std::atoi(run.out.c_str());
  }
  // The stranger's sign-in on the page: with `challenge`, the state and port of the address,
  // its code; without, its tokens.
  json StrangerSignIn(const PageAddress& a, const std::string& challenge) {
    // A challenge of the stranger's own is a sign-in it asks for itself.
    if (!challenge.empty() && challenge != a.challenge) {
      EXPECT_EQ(200, Api("POST", "/identity/signin-request",
                         json{{"challenge", challenge}, {"state", a.state}, {"port", std::to_string(a.port)}, {"name", "Eve's PC"}}.dump())
                         .status);
    }
    json body = {{"email", Stranger}, {"password", ProgramPassword}};
    if (!challenge.empty()) body.update({{"challenge", challenge}, {"state", a.state}, {"port", std::to_string(a.port)}});
    auto r = Api("POST", "/identity/signin", body.dump());
    EXPECT_EQ(200, r.status) << r.body;
    return r.Json();
  }
  std::string StrangerCode(const PageAddress& a, const std::string& challenge) { return StrangerSignIn(a, challenge).value("code", ""); }
  std::string StrangerTokens(const PageAddress& a) {
    json t = StrangerSignIn(a, "");
    return json{{"uid", t["uid"]}, {"email", t["email"]}, {"idToken", t["idToken"]}, {"refreshToken", t["refreshToken"]}}.dump();
  }

  std::string stranger_;
};

TEST_P(ProgramSignIn, NoSecondProcessFinishesOrSpoilsThePersonsSignIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to post as another user";
  struct Posted {
    const char* what;
    int status, wanted;
  };
  std::vector<Posted> posted;
  first->beforePage = [&](const PageAddress& a) {
    const std::string other = Cloud::AccountSignIn::NewVerifier().second;
    posted = {
        {"another user's code for the person's challenge", Post(a, json{{"code", StrangerCode(a, a.challenge)}}.dump(), true), 403},
        {"another user's tokens", Post(a, StrangerTokens(a), true), 403},
        {"another user's empty post", Post(a, "{}", true), 403},
        {"this user's code for the person's challenge from a page of another origin",
         Post(a, json{{"code", StrangerCode(a, a.challenge)}}.dump(), false, "http://127.0.0.1:9"), 403},
        {"this user's code for the person's challenge without an origin", Post(a, json{{"code", StrangerCode(a, a.challenge)}}.dump(), false), 403},
        {"this user's code for another challenge", Post(a, json{{"code", StrangerCode(a, other)}}.dump(), false, first->ServiceOrigin()), 400},
        {"this user's tokens", Post(a, StrangerTokens(a), false, first->ServiceOrigin()), 400},
        {"a made-up code", Post(a, R"({"code":"made-up"})", false, first->ServiceOrigin()), 400},
    };
  };
  first->link->SignIn();
  ASSERT_TRUE(first->WaitOnline()) << first->StateName() << " " << first->link->FailureText();
  ASSERT_EQ(8u, posted.size());
  for (const Posted& p : posted) EXPECT_EQ(p.wanted, p.status) << p.what;
  EXPECT_EQ(204, first->LastPage().listener);
  EXPECT_EQ(account_, first->link->AccountId()) << "the person's account, not the stranger's";
  EXPECT_EQ(Email, first->link->Acct().Record().AccountName());
  // The stranger's account has no device of this PC.
  EXPECT_EQ(0, service_->store().Query("SELECT COUNT(*) FROM devices WHERE account_id = ?", {stranger_})[0].Int(0));
  // The program held the only verifier: the person's code, spent, is refused to anyone else.
  auto replay = Api("POST", "/identity/code",
                    json{{"code", first->LastPage().code}, {"verifier", Cloud::AccountSignIn::NewVerifier().first},
                         {"state", std::string(32, 'a')}, {"port", "1"}}
                        .dump());
  EXPECT_EQ(400, replay.status);
}

// The near miss of the guard above: the same code for the person's challenge, posted as this
// user with the service's origin, is the one the program takes (a process of the person's own
// user is the person's).
TEST_P(ProgramSignIn, TheCodeForThePersonsChallengePostedAsThisUserIsTaken) {
  int status = 0;
  first->beforePage = [&](const PageAddress& a) {
    status = Post(a, json{{"code", StrangerCode(a, a.challenge)}}.dump(), false, first->ServiceOrigin());
  };
  first->link->SignIn();
  ASSERT_TRUE(first->WaitFor({AccountPc::Kind::Running, AccountPc::Kind::Failed})) << first->StateName();
  EXPECT_EQ(204, status);
  EXPECT_EQ(stranger_, first->link->AccountId());
  // The page's own code came after the sign-in ended: refused.
  EXPECT_TRUE(first->events.WaitUntil([&] { return first->LastPage().signIn != 0; }, 30000));
  EXPECT_NE(204, first->LastPage().listener);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, ProgramSignIn, ::testing::Values("sqlite"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
