// The person's whole sign-in, counted step by step: Settings › Account's Sign in, every question
// the program asks, and the service's real sign-in page in headless Chromium, where the person
// types the e-mail and the password and presses the page's Sign in, until the program is signed
// in at the real service of the test.
// The service's headers come before Qt's, whose keywords are macros.
#include "main/app/program/signin_test_support.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/process.h"

namespace Pylonar {
namespace {

using SignInSteps = OwnServiceSignIn;

// A loopback port that nothing listens on: one the system gave and took back.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// From the Sign in of Settings › Account at a service of the person's own (its certificate from
// a CA file) to the program signed in, as the person goes: a wrong address is told at once in
// words (no question, no browser); at the right one the person meets the notice that the browser
// will warn once, and no second dialog that asks to sign in again; the page in the browser takes
// the e-mail, the password and its Sign in; and the whole takes fewer than 11 steps.
TEST_F(SignInSteps, FromSignInToSignedInThroughTheRealPageInABrowser) {
  PYLONAR_REQUIRE_TOOL("chromium");
  PYLONAR_REQUIRE_TOOL("node");
  const int closed = ClosedPort();
  ASSERT_GT(closed, 0);
  const std::string wrong = "https://127.0.0.1:" + std::to_string(closed) + "/v1";
  Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, wrong);

  // The browser the program opens is headless Chromium on the service's page, where the
  // person's part is done by the page driver.
  std::mutex mu;
  std::vector<std::string> opened;
  std::vector<std::thread> browsers;
  Sys::ProcessResult page;
  bool pageDone = false;
  const std::string shots = (std::filesystem::current_path() / "screenshots" / "signin-steps").string();
  Open([&](const std::string& url) {
    std::lock_guard lock(mu);
    opened.push_back(url);
    browsers.emplace_back([&, url] {
      auto run = Sys::RunProcess({*Tests::FindTool("node"), std::string(PYLONAR_SOURCE_DIR) + "/tests/together/pages/signin_steps_driver.mjs",
                                  url, shots, Email, Tests::ProgramPassword},
                                 {.timeoutMs = Tests::Scaled(180'000)});
      std::lock_guard kept(mu);
      page = std::move(run);
      pageDone = true;
    });
  });
  struct Join {
    std::mutex& mu;
    std::vector<std::thread>& browsers;
    ~Join() {
      std::vector<std::thread> ending;
      {
        std::lock_guard lock(mu);
        ending.swap(browsers);
      }
      for (auto& b : ending) b.join();
    }
  } join{mu, browsers};

  // A wrong address: its error in words at once, nothing asked, no browser.
  settings->openAccount(nullptr);
  ASSERT_TRUE(Reaches(Cloud::AccountState::Kind::Failed)) << Cloud::AccountState::KindName(State().kind);
  EXPECT_NE(State().message.find(wrong), std::string::npos) << State().message;
  EXPECT_TRUE(asked.empty()) << "the address is checked before any question: " << asked.front();
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(opened.empty()) << opened.front();
  }

  // The right address, counted from the Sign in to signed in: the person's click on Sign in,
  // each question the program asks, then the page's steps.
  Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, base);
  settings->openAccount(nullptr);
  const bool running = Reaches(Cloud::AccountState::Kind::Running);
  ASSERT_TRUE(Pump([&] {
    std::lock_guard lock(mu);
    return pageDone;
  }));
  const std::string last = page.out.empty() ? std::string() : page.out.substr(page.out.rfind('\n', page.out.size() - 2) + 1);
  const auto seen = nlohmann::json::parse(last, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << page.out << page.err;
  EXPECT_FALSE(seen.contains("error")) << seen.dump(1) << "\n" << page.err;
  EXPECT_TRUE(running) << Cloud::AccountState::KindName(State().kind) << " " << State().message << "\n" << page.err;
  EXPECT_EQ(link->AccountId(), accountId);
  EXPECT_TRUE(seen.value("done", false)) << "the page says the program is signed in: " << seen.dump(1);
  EXPECT_EQ(seen.value("who", ""), Email);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(opened.size(), 1u) << "one browser";
    EXPECT_EQ(opened.front().rfind(base + "/signin?", 0), 0u) << opened.front();
  }
  // One Sign in and one question in the program, the notice; no dialog that asks to sign in again.
  std::vector<std::string> steps{"click: " + Base::Lang::Tr("로그인")};
  for (const auto& title : asked) steps.push_back("dialog: " + title);
  EXPECT_EQ(steps, (std::vector<std::string>{"click: " + Base::Lang::Tr("로그인"), "dialog: " + Base::Lang::Tr("브라우저에 경고가 표시됩니다")}));
  // The page asks the e-mail and the password, and its own Sign in: no dialog, nothing else.
  const auto pageSteps = seen.value("steps", nlohmann::json::array());
  EXPECT_EQ(pageSteps, (nlohmann::json{"click: e-mail", "type: e-mail", "click: password", "type: password", "click: Sign in"}))
      << pageSteps.dump();
  for (const auto& s : pageSteps) steps.push_back("page " + s.get<std::string>());
  EXPECT_LT(steps.size(), 11u) << ::testing::PrintToString(steps);
}

}  // namespace
}  // namespace Pylonar
