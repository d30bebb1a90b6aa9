// The person's whole sign-in, counted step by step: Settings › Account's fields and their Enter,
// every question the program asks, and the service's real sign-in page in headless Chromium,
// where the person types the e-mail and the password and presses the page's Sign in, until the
// program is signed in at the real service of the test.
// The service's headers come before Qt's, whose keywords are macros.
#include "main/app/program/signin_test_support.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "main/kit/ui.h"
#include "main/ui/settings/pages/account_page.h"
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

// The whole sign-in at a service of the person's own (its certificate from a CA file), as the
// person goes, through Settings › Account and the service's real page in a browser. The account
// button opens that page at once while no service is set (the program's wiring test holds it).
// There the person types the service's address and the CA file's path and presses Enter: a
// wrong address is told on the page, under its Sign in, in words (no question, no browser); at
// the right one the page has already said what the browser will warn of, so the browser opens
// at once. The browser's warning of the unknown authority takes the person two steps (headless
// Chromium here is told to pass it), then the page takes the e-mail, the password and its Sign
// in. The whole takes at most 8 steps.
TEST_F(SignInSteps, FromTheAccountButtonToSignedInThroughTheRealPageInABrowser) {
  PYLONAR_REQUIRE_TOOL("chromium");
  PYLONAR_REQUIRE_TOOL("node");
  const int closed = ClosedPort();
  ASSERT_GT(closed, 0);
  const std::string wrong = "https://127.0.0.1:" + std::to_string(closed) + "/v1";
  Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "");
  Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, "");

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

  // Settings › Account in a window of its own (the person answers every dialog, and the
  // settings window is none of the questions counted).
  QWidget window;
  auto* rows = new QVBoxLayout(&window);
  UI::SettingsPageContext context;
  context.services = settings;
  QWidget* accountPage = UI::AccountPage::Build(context);
  rows->addWidget(accountPage);
  window.show();
  auto* address = accountPage->findChild<QLineEdit*>(UI::AccountPage::ServiceAddressName);
  auto* caFile = accountPage->findChild<QLineEdit*>(UI::AccountPage::CaFileName);
  auto* problem = accountPage->findChild<UI::TextBlock*>(UI::AccountPage::AccountProblemName);
  auto* notice = accountPage->findChild<QWidget*>(UI::AccountPage::SignInNoticeName);
  ASSERT_TRUE(address && caFile && problem && notice);
  // What the person types into a field, then Enter when `enter`.
  auto type = [](QLineEdit* box, const std::string& text, bool enter) {
    box->setFocus();
    box->setText(QString::fromStdString(text));
    if (enter) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(box, &press);
    } else {
      emit box->editingFinished();
    }
  };

  // A wrong address: its error in words on the page at once, nothing asked, no browser.
  type(address, wrong, false);
  type(caFile, ca.caFile.string(), true);
  ASSERT_TRUE(Reaches(Cloud::AccountState::Kind::Failed)) << Cloud::AccountState::KindName(State().kind);
  ASSERT_TRUE(Pump([&] { return !problem->isHidden(); })) << "the failure is said where the person is";
  EXPECT_NE(problem->text().toStdString().find(wrong), std::string::npos) << problem->text().toStdString();
  EXPECT_TRUE(asked.empty()) << "the address is checked before any question: " << asked.front();
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(opened.empty()) << opened.front();
  }

  // The right address, counted from the account button to signed in.
  std::vector<std::string> steps{"click: " + Base::Lang::Tr("계정")};
  type(address, base, false);
  steps.push_back("type: " + Base::Lang::Tr("서비스 주소"));
  type(caFile, ca.caFile.string(), true);
  steps.push_back("type: " + Base::Lang::Tr("인증서 파일") + ", Enter");
  EXPECT_FALSE(notice->isHidden()) << "the page says what the browser will warn of before it opens";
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
    EXPECT_EQ(opened.size(), 1u) << "one browser";
  }
  EXPECT_TRUE(asked.empty()) << "no question between the Sign in and the browser: " << asked.front();
  for (const auto& title : asked) steps.push_back("dialog: " + title);
  EXPECT_TRUE(Pump([&] { return problem->isHidden(); })) << "signed in, the page says no failure";
  // The browser's warning of the certificate authority it does not know: its two steps.
  steps.insert(steps.end(), {"browser: the warning's details", "browser: go on to the page"});
  // The page asks the e-mail and the password, and its own Sign in: no dialog, nothing else. A
  // field the person clicks into and types in is one step.
  const auto pageSteps = seen.value("steps", nlohmann::json::array());
  EXPECT_EQ(pageSteps, (nlohmann::json{"click: e-mail", "type: e-mail", "click: password", "type: password", "click: Sign in"}))
      << pageSteps.dump();
  for (const auto& s : pageSteps)
    if (!s.get<std::string>().starts_with("click: ") || s == pageSteps.back()) steps.push_back("page " + s.get<std::string>());
  EXPECT_LE(steps.size(), 8u) << ::testing::PrintToString(steps);
}

}  // namespace
}  // namespace Pylonar
