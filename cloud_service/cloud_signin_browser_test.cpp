// The program's browser sign-in at its own service, both sides real: the program's
// AccountSignIn (its listener, its request of the sign-in, its redeem over TLS), this service,
// and Chromium with the service's page. A page of another origin in the person's browser posts
// a code of another account, made for the program's very challenge: the listener refuses it
// and the person's sign-in on the service's page completes with the person's account.
#include <filesystem>
#include <future>

#include "cloud_service/test_support.h"
#include "main/base/prefs.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/endpoints.h"
#include "main/cloud/account/signin.h"
#include "main/cloud/account/signin_stand_in_test_support.h"
#include "main/hosts/vault.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "platform/process.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;

constexpr const char* Email = "ann@example.test";
constexpr const char* Stranger = "eve@example.test";
constexpr const char* Password = "correct horse battery";

std::string QueryOf(const std::string& url, const std::string& name) {
  const size_t at = url.find("?" + name + "="), also = url.find("&" + name + "=");
  const size_t from = at != std::string::npos ? at : also;
  if (from == std::string::npos) return {};
  const size_t start = from + name.size() + 2;
  return url.substr(start, url.find('&', start) - start);
}

class CloudSignInBrowser : public CloudFixture {
 protected:
  void TearDown() override {
    Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "");
    Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, "");
    CloudFixture::TearDown();
  }
};

TEST_P(CloudSignInBrowser, APageOfAnotherOriginIsRefusedAndThePersonsSignInCompletes) {
  for (const char* tool : {"chromium", "node"}) PYLONAR_REQUIRE_TOOL(tool);
  if (!std::filesystem::exists(std::filesystem::path(PYLONAR_SOURCE_DIR) / "node_modules" / "playwright-core"))
    GTEST_SKIP() << "no playwright-core";
  const std::string person = service_->AddAccount(Email, Password), stranger = service_->AddAccount(Stranger, Password);
  Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "https://127.0.0.1:" + std::to_string(server_->Port()) + "/v1");
  Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, ca_.caFile.string());
  Hosts::Vault vault;
  Cloud::Account account(&vault, nullptr);
  ASSERT_TRUE(account.IsConfigured());
  std::promise<std::string> opened;
  Cloud::AccountSignIn signIn(&account, [&](const std::string& url) { opened.set_value(url); });
  Sys::CancelSource cancel;
  auto signedIn = std::async(std::launch::async, [&] { return signIn.BrowserSignIn(cancel.Token()); });
  struct Stop {
    Sys::CancelSource& cancel;
    ~Stop() { cancel.Cancel(); }
  } stop{cancel};
  auto address = opened.get_future();
  ASSERT_EQ(std::future_status::ready, address.wait_for(std::chrono::milliseconds(Scaled(WaitLimitMs))));
  const std::string url = address.get();

  // The stranger's code for the program's own challenge, state and port: the strongest page
  // there is, one that knows all of them.
  const std::string target = ListenerTarget(url);
  ASSERT_EQ(0u, target.rfind("https://127.0.0.1:" + std::to_string(server_->Port()) + "/v1/signin?", 0)) << target;
  const std::string port = QueryOf(target, "port"), state = QueryOf(target, "state");
  HttpResult code = Api("POST", "/identity/signin",
                        json{{"email", Stranger}, {"password", Password}, {"challenge", QueryOf(target, "challenge")}, {"state", state},
                             {"port", port}}
                            .dump());
  ASSERT_EQ(200, code.status) << code.body;

  Sys::ProcessOptions options;
  options.timeoutMs = Scaled(WaitLimitMs);
  options.workDir = PYLONAR_SOURCE_DIR;
  std::filesystem::create_directories(PYLONAR_SHOTS);
  auto run = Sys::RunProcess({*FindTool("node"), std::string(PYLONAR_SOURCE_DIR) + "/cloud_service/signin_browser_driver.mjs", url,
                              "http://127.0.0.1:" + port + "/done/" + state, code.Json().value("code", ""), Email, Password,
                              std::string(PYLONAR_SHOTS) + "/signin-listener-done.png"},
                             options);
  ASSERT_EQ(0, run.exitCode) << run.out << run.err << run.error;
  const json seen = json::parse(run.out.substr(run.out.find('{')), nullptr, false);
  ASSERT_TRUE(seen.is_object()) << run.out << run.err;
  EXPECT_FALSE(seen.contains("failure")) << seen.dump() << run.err;
  // The other page's posts: the one that cannot read its answer got the listener's 403 as an
  // opaque answer, the one that would read it was given nothing to read.
  EXPECT_EQ("opaque", seen.value("noCors", ""));
  EXPECT_EQ("failed", seen.value("cors", ""));
  const std::string asked = seen.value("asked", "");
  EXPECT_EQ(0u, asked.rfind("The program on the PC “" + account.Registration().DeviceName() + "” asked for this sign-in ", 0)) << asked;
  EXPECT_TRUE(asked.ends_with(" seconds ago.") || asked.ends_with(" second ago.")) << asked;
  EXPECT_TRUE(seen.value("done", false)) << seen.value("error", "");

  ASSERT_EQ(std::future_status::ready, signedIn.wait_for(std::chrono::milliseconds(Scaled(WaitLimitMs))));
  const json result = signedIn.get();
  EXPECT_EQ(person, result.value("uid", "")) << "the person's account, not the stranger's";
  EXPECT_EQ(Email, result.value("email", ""));
  EXPECT_EQ(0, service_->store().Query("SELECT COUNT(*) FROM sessions WHERE account_id = ?", {stranger})[0].Int(0))
      << "the stranger's code was never redeemed";
}

// A link no program asked for (another user's, a made-up one) is refused in words in the
// browser's language, and the page shows no form; the near miss is the same link once a
// program asked for it.
TEST_P(CloudSignInBrowser, ALinkNoProgramAskedForIsRefusedInWords) {
  for (const char* tool : {"chromium", "node"}) PYLONAR_REQUIRE_TOOL(tool);
  if (!std::filesystem::exists(std::filesystem::path(PYLONAR_SOURCE_DIR) / "node_modules" / "playwright-core"))
    GTEST_SKIP() << "no playwright-core";
  const std::string challenge = Cloud::AccountSignIn::NewVerifier().second, state(32, 'b');
  const std::string url =
      "https://127.0.0.1:" + std::to_string(server_->Port()) + "/v1/signin?port=4321&state=" + state + "&challenge=" + challenge;
  auto page = [&](const char* locale) {
    Sys::ProcessOptions options;
    options.timeoutMs = Scaled(WaitLimitMs);
    options.workDir = PYLONAR_SOURCE_DIR;
    std::filesystem::create_directories(PYLONAR_SHOTS);
    auto run = Sys::RunProcess({*FindTool("node"), std::string(PYLONAR_SOURCE_DIR) + "/cloud_service/signin_page_driver.mjs", url, locale,
                                Email, "wrong password", std::string(PYLONAR_SHOTS) + "/signin-unasked-" + locale + ".png"},
                               options);
    EXPECT_EQ(0, run.exitCode) << run.out << run.err << run.error;
    const size_t at = run.out.find('{');
    return at == std::string::npos ? json() : json::parse(run.out.substr(at), nullptr, false);
  };
  const std::pair<const char*, const char*> cases[] = {
      {"en-GB", "No program asked for this sign-in, or it waited too long. Start the sign-in from the program on your PC; it opens this page by itself."},
      {"ko-KR", "이 로그인을 요청한 프로그램이 없거나 너무 오래 기다렸습니다. PC의 프로그램에서 로그인을 시작하세요. 프로그램이 이 페이지를 직접 엽니다."},
  };
  for (const auto& [locale, words] : cases) {
    SCOPED_TRACE(locale);
    const json seen = page(locale);
    ASSERT_TRUE(seen.is_object());
    EXPECT_EQ(words, seen.value("unasked", ""));
    EXPECT_FALSE(seen.value("form", true));
  }
  ASSERT_EQ(200, Api("POST", "/identity/signin-request",
                     json{{"challenge", challenge}, {"state", state}, {"port", "4321"}, {"name", "Ann's PC"}}.dump())
                     .status);
  const json asked = page("en-GB");
  ASSERT_TRUE(asked.is_object());
  EXPECT_EQ("The e-mail address or the password is wrong.", asked.value("error", "")) << "the form of a sign-in asked for";
}

INSTANTIATE_TEST_SUITE_P(Sqlite, CloudSignInBrowser, ::testing::Values("sqlite"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
