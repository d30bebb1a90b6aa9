// The sign-in the window starts, against the real service of the test with its certificate
// from a CA file: the address is reached before the browser opens, and Settings › Account's
// Sign in asks no question (the page itself says what the browser will warn of).
// The service's headers come before Qt's, whose keywords are macros.
#include "main/app/program/signin_test_support.h"

#include <mutex>
#include <thread>

namespace Pylonar {
namespace {

using SignInWiring = OwnServiceSignIn;

// The sign-in from Settings › Account at a service of the person's own (the real one of the
// test, its certificate from a CA file): with a CA file that does not vouch for the service,
// only the error shows (no notice, no browser); with the right one the browser opens at once
// (no notice that the browser will warn, which the page has said, nor a sync dialog that asks
// to sign in again), and the service's page signs the program in.
TEST_F(SignInWiring, TheSettingsSignInReachesTheServiceFirstAndAsksNothing) {
  Tests::TestCa other;
  std::string why;
  ASSERT_TRUE(other.Make(&why)) << why;
  Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, other.caFile.string());
  std::mutex mu;
  std::vector<std::string> opened;
  Open([&](const std::string& url) {
    std::lock_guard lock(mu);
    opened.push_back(url);
  });

  settings->openAccount(nullptr);
  ASSERT_TRUE(Reaches(Cloud::AccountState::Kind::Failed)) << Cloud::AccountState::KindName(State().kind);
  EXPECT_EQ(State().message,
            Base::Lang::TrFormat("{0}의 인증서를 인증서 파일 {1}로 확인할 수 없습니다. 설정 › 계정에서 서비스의 인증서에 서명한 인증 기관의 파일을 고르세요.",
                                 base, other.caFile.string()));
  EXPECT_TRUE(asked.empty()) << "a wrong certificate shows only its error: " << asked.front();
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(opened.empty());
  }

  Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, ca.caFile.string());
  settings->openAccount(nullptr);
  std::string url;
  ASSERT_TRUE(Pump([&] {
    std::lock_guard lock(mu);
    if (!opened.empty()) url = opened.front();
    return !url.empty();
  }));
  // The browser is given the listener's address, which sends it on to the service's page.
  url = Tests::ListenerTarget(url);
  EXPECT_TRUE(asked.empty()) << "no question before the browser: " << asked.front();
  // What the page does in the browser: the password, then the code to the program.
  ASSERT_EQ(url.rfind(base + "/signin?", 0), 0u) << url;
  const int port = std::atoi(Tests::QueryValue(url, "port").c_str());
  const std::string pageState = Tests::QueryValue(url, "state");
  auto code = Tests::Call(server->Port(), ca.caFile.string(), "POST", "/v1/identity/signin",
                          nlohmann::json{{"email", Email}, {"password", Tests::ProgramPassword},
                                         {"challenge", Tests::QueryValue(url, "challenge")}, {"state", pageState}, {"port", std::to_string(port)}}
                              .dump(),
                          {});
  ASSERT_EQ(200, code.status) << code.body;
  std::pair<int, std::string> handed;
  std::thread page([&] { handed = Tests::PostToListener(port, pageState, nlohmann::json{{"code", code.Json().value("code", "")}}.dump(),
                                   "https://127.0.0.1:" + std::to_string(server->Port())); });
  const bool running = Reaches(Cloud::AccountState::Kind::Running);
  page.join();
  EXPECT_TRUE(running) << Cloud::AccountState::KindName(State().kind) << " " << State().message;
  EXPECT_EQ(204, handed.first);
  EXPECT_EQ(link->AccountId(), accountId);
  EXPECT_TRUE(asked.empty()) << "no question after the page";
}

}  // namespace
}  // namespace Pylonar
