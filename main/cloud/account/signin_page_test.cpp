// The sign-in page in headless Chromium: the program's listener serves the real page, the
// browser runs the identity provider's SDK against the test identity server and posts the
// result back; the account ends up signed in once the provider proved what the page posted.
#include <atomic>
#include <ctime>
#include <filesystem>
#include <thread>

#include "main/base/prefs.h"
#include "main/cloud/account/signin_test_support.h"
#include "platform/process.h"
#include "testsupport/events.h"

namespace Pylonar::Cloud {
namespace {

using Answer = Tests::CloudDouble::Answer;
using Request = Tests::CloudDouble::Request;
namespace fs = std::filesystem;

// Answers with the CORS headers a page of another origin needs.
Answer Cors(int status, std::string body) {
  Answer a{status, std::move(body)};
  a.headers = {{"Access-Control-Allow-Origin", "*"},
               {"Access-Control-Allow-Headers", "*"},
               {"Access-Control-Allow-Methods", "POST, GET, OPTIONS"},
               {"Content-Type", "application/json"}};
  return a;
}

// SIGNIN_SDK_DIR, when set, takes the place of the npm copy under the source tree. SetUp looks for
// the SDK's auth build directly in this directory, so the variable must name the folder that holds
// the scripts, not a parent of it.
fs::path SdkDir() {
  if (const char* dir = std::getenv("SIGNIN_SDK_DIR")) return dir;
  return fs::path(PYLONAR_SOURCE_DIR) / "node_modules" / "firebase";
}

class SignInPageTest : public SignInTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so these checks stand before the base fixture's
    // set-up: a machine without the tools skips the test before that set-up has begun.
    if (!Tests::FindTool("chromium") || !Tests::FindTool("node")) GTEST_SKIP() << "no chromium or node";
    if (!fs::exists(SdkDir() / "firebase-auth-compat.js")) GTEST_SKIP() << "no npm copy of the identity SDK";
    if (!fs::exists(fs::path(PYLONAR_SOURCE_DIR) / "node_modules" / "playwright-core")) GTEST_SKIP() << "no playwright-core";
    SignInTest::SetUp();
    // A skip inside the base SetUp returns only from that function, so it is asked for here;
    // without this the handlers below would be set up for a test that will not run.
    if (IsSkipped()) return;
    const std::string toolkit = "/identitytoolkit.googleapis.com/v1/accounts:";
    for (const char* call : {"signUp", "lookup"}) {
      // The page's origin is the listener's and the identity double has another, so the browser
      // may send an OPTIONS request ahead of the SDK's POST. Left unanswered, it would keep the
      // POST itself from being sent.
      cloud.OnIdentity("OPTIONS", toolkit + call, [](const Request&) { return Cors(204, ""); });
    }
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    // The account id `acct-page` must agree across these claims, the signUp and lookup answers and
    // the refresh answer, since the test ends by checking for it. The times start at the present,
    // with an hour to the expiry, so that the token is current while the browser runs.
    nlohmann::json claims = {{"iss", "https://securetoken.google.com/pylonar-test"},
                             {"aud", "pylonar-test"},
                             {"auth_time", now},
                             {"user_id", "acct-page"},
                             {"sub", "acct-page"},
                             {"iat", now},
                             {"exp", now + 3600},
                             {"firebase", {{"identities", nlohmann::json::object()}, {"sign_in_provider", "anonymous"}}}};
    idToken = IdTokenOf(claims);
    // The handler captures `this` and reads `idToken` when a request comes, so the member must be
    // filled before the browser starts. A call without the test key gets a 400, which makes a page
    // that was served the wrong key fail here.
    cloud.OnIdentity("POST", toolkit + "signUp", [this](const Request& r) {
      if (r.target.find("key=test-api-key") == std::string::npos) return Cors(400, R"({"error":{"message":"API_KEY_INVALID"}})");
      return Cors(200, nlohmann::json{{"kind", "identitytoolkit#SignupNewUserResponse"},
                                      {"idToken", idToken},
                                      {"refreshToken", "refresh-page"},
                                      {"expiresIn", "3600"},
                                      {"localId", "acct-page"}}
                           .dump());
    });
    cloud.OnIdentity("POST", toolkit + "lookup", [](const Request&) {
      return Cors(200, nlohmann::json{{"kind", "identitytoolkit#GetAccountInfoResponse"},
                                      {"users", {{{"localId", "acct-page"},
                                                  {"email", "page@example.test"},
                                                  {"emailVerified", true},
                                                  {"lastLoginAt", "1767225600000"},
                                                  {"createdAt", "1767225600000"}}}}}
                           .dump());
    });
    // The body is compared whole, so only the refresh token that signUp gave out is accepted. The
    // answer's `id-refreshed` differs on purpose from `idToken`: the test can then tell a token
    // got by refreshing from the one the page posted.
    cloud.OnIdentity("POST", "/v1/token", [](const Request& r) {
      if (r.body != "grant_type=refresh_token&refresh_token=refresh-page") return Answer{400, "{}"};
      return Answer{200, R"({"id_token":"id-refreshed","refresh_token":"refresh-page","expires_in":"3600","user_id":"acct-page"})"};
    });
  }
  std::string idToken;
};

TEST_F(SignInPageTest, ThePageSignsInThroughTheSdkAndPostsTheResult) {
  const fs::path shots = fs::path(PYLONAR_SOURCE_DIR) / "build" / "shots";
  fs::create_directories(shots);
  Sys::ProcessResult browser;
  std::thread browserThread;
  Tests::Gate browserDone;
  // `this->` is needed because the local `browser`, the process result, hides the fixture's hook
  // of that name. The hook hands the blocking RunProcess to a thread and returns while the browser
  // still runs.
  this->browser = [&](const std::string& url) {
    // `url` is copied, as the reference may end with the hook's call. The other captures are
    // locals of the test, which stay valid because the thread is joined before any of them goes.
    browserThread = std::thread([&, url] {
      Sys::ProcessOptions options;
      options.timeoutMs = Tests::Scaled(60'000);
      options.workDir = PYLONAR_SOURCE_DIR;
      browser = Sys::RunProcess({"node", std::string(PYLONAR_SOURCE_DIR) + "/main/cloud/account/signin_page_browser.mjs",
                                 url, cloud.IdentityBase(), (shots / "signin_page_done.png").string()},
                                options);
      browserDone.Open();
    });
  };
  // Set before the sign-in starts, since the theme and background checks further down expect the
  // page to show this mode.
  Base::Prefs::SetThemeModeSetting(Base::Prefs::DarkMode);
  signIn->SignIn();
  browserDone.WaitFor(90'000);
  // The join makes `browser` readable here without a lock. A hook that was never called leaves no
  // thread to join, and joining then would throw.
  if (browserThread.joinable()) browserThread.join();
  ASSERT_EQ(browser.exitCode, 0) << browser.out << browser.err;
  signIn->WaitIdle();
  // The report begins at the first brace, so text printed ahead of it is passed over. With
  // exceptions off, malformed JSON gives a discarded value, which the next check reports together
  // with the raw output.
  auto report = nlohmann::json::parse(browser.out.substr(browser.out.find('{')), nullptr, false);
  ASSERT_TRUE(report.is_object()) << browser.out;
  // Both SDK builds loaded with the integrity hashes the page names; nothing else left the machine.
  EXPECT_EQ(report["served"], (nlohmann::json{"firebase-app-compat.js", "firebase-auth-compat.js"}));
  // The program's dark mode wins over the browser's light preference.
  EXPECT_EQ(report["theme"], "dark");
  EXPECT_EQ(report["background"], "rgb(15, 17, 21)");
  EXPECT_EQ(report["email"], "page@example.test");

  EXPECT_TRUE(account->Record().IsSignedIn());
  EXPECT_EQ(account->Record().AccountId(), "acct-page");
  // The token's claims hold no email; in this test's data the address comes from the lookup
  // answer.
  EXPECT_EQ(account->Record().AccountName(), "page@example.test");
  EXPECT_EQ(account->Tokens().HeldToken(0).value_or(""), "id-refreshed") << "the provider's token of its proof, not the page's";
  // The refresh token the page handed over refreshes the PC's own session.
  EXPECT_EQ(account->Tokens().Token(3'000'000), "id-refreshed");
}

}  // namespace
}  // namespace Pylonar::Cloud
