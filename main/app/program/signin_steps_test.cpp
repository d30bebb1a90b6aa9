// The person's whole sign-in, counted step by step: Settings › Account's Sign in, every question
// the program asks, and the service's real sign-in page in headless Chromium, where the person
// types the e-mail and the password and presses the page's Sign in, until the program is signed
// in at the real service of the test.
// The service's headers come before Qt's, whose keywords are macros.
#include "cloud_service/program_cloud_test_support.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "main/app/program/cloud_wiring.h"
#include "main/app/program/settings_wiring.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/account/endpoints.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/hosts/vault.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/syncdialogs/sync_dialog.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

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
TEST(SignInSteps, FromSignInToSignedInThroughTheRealPageInABrowser) {
  PYLONAR_REQUIRE_TOOL("chromium");
  PYLONAR_REQUIRE_TOOL("node");
  Tests::KitApp();
  std::signal(SIGPIPE, SIG_IGN);
  Tests::TestCa ca;
  std::string why;
  ASSERT_TRUE(ca.Make(&why)) << why;
  CloudService::Config config =
      Tests::LoopbackConfig(ca, "sqlite:" + (Tests::MakeTempDir("db") / "cloud.db").string(), Tests::MakeTempDir("state").string());
  config.rateLimitPerMinute = 1000;
  auto store = CloudService::OpenStore(config.database);
  store->Migrate();
  CloudService::Service service(config, std::move(store));
  const std::string email = "pat@example.test";
  const std::string accountId = service.AddAccount(email, Tests::ProgramPassword);
  CloudService::Server server(service);
  ASSERT_TRUE(server.Start(&why)) << why;
  const std::string base = "https://127.0.0.1:" + std::to_string(server.Port()) + "/v1";
  const int closed = ClosedPort();
  ASSERT_GT(closed, 0);
  const std::string wrong = "https://127.0.0.1:" + std::to_string(closed) + "/v1";
  Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, wrong);
  Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, ca.caFile.string());
  struct Restore {
    ~Restore() {
      Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "");
      Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, "");
    }
  } restore;
  std::filesystem::remove(Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName);

  // The browser the program opens is headless Chromium on the service's page, where the
  // person's part is done by the page driver.
  std::mutex mu;
  std::vector<std::string> opened;
  std::vector<std::thread> browsers;
  Sys::ProcessResult page;
  bool pageDone = false;
  const std::string shots = (std::filesystem::current_path() / "screenshots" / "signin-steps").string();
  Hosts::Vault vault;
  Cloud::SyncNeighbours neighbours;
  neighbours.openBrowser = [&](const std::string& url) {
    std::lock_guard lock(mu);
    opened.push_back(url);
    browsers.emplace_back([&, url] {
      auto run = Sys::RunProcess({*Tests::FindTool("node"), std::string(PYLONAR_SOURCE_DIR) + "/cloud_service/page_tests/signin_steps_driver.mjs",
                                  url, shots, email, Tests::ProgramPassword},
                                 {.timeoutMs = Tests::Scaled(180'000)});
      std::lock_guard kept(mu);
      page = std::move(run);
      pageDone = true;
    });
  };
  Cloud::CloudLink link(&vault, nullptr, nullptr, std::move(neighbours));
  ProgramSyncAccount account(link, nullptr);
  auto sync = std::make_shared<UI::SyncDialog>();
  sync->Use(&account, {});
  SettingsPieces pieces;
  pieces.sync = sync;
  std::shared_ptr<UI::SettingsServices> settings = InstallSettingsPages(nullptr, &link, pieces);
  ASSERT_TRUE(settings->openAccount);

  // The person in the program: each question, answered by its button toward the browser (one
  // step each); any other is closed, and counts as well.
  std::vector<std::string> steps;
  std::vector<QPointer<UI::Modal>> met;
  QTimer person;
  person.setInterval(20);
  QObject::connect(&person, &QTimer::timeout, [&] {
    auto* m = dynamic_cast<UI::Modal*>(QApplication::activeModalWidget());
    if (!m || !m->isVisible()) return;
    // A dialog stays shown a moment after its button: it counts once.
    for (const auto& seen : met)
      if (seen == m) return;
    met.emplace_back(m);
    steps.push_back("dialog: " + m->windowTitle().toStdString());
    if (QPushButton* open = Tests::ButtonNamed(m, QString::fromStdString(Base::Lang::Tr("브라우저 열기")))) open->click();
    else m->Close(std::nullopt);
  });
  person.start();
  auto pump = [&](const std::function<bool()>& until) {
    return Tests::WaitUntil([&] {
      QApplication::processEvents();
      return until();
    });
  };
  auto state = [&] { return link.Acct().CurrentState(); };
  auto browsersGone = [&] {
    std::vector<std::thread> ending;
    {
      std::lock_guard lock(mu);
      ending.swap(browsers);
    }
    for (auto& b : ending) b.join();
  };

  // A wrong address: its error in words at once, nothing asked, no browser.
  settings->openAccount(nullptr);
  ASSERT_TRUE(pump([&] { return state().kind == Cloud::AccountState::Kind::Failed; })) << Cloud::AccountState::KindName(state().kind);
  EXPECT_FALSE(state().message.empty());
  EXPECT_NE(state().message.find(wrong), std::string::npos) << state().message;
  EXPECT_TRUE(steps.empty()) << "the address is checked before any question: " << steps.front();
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(opened.empty()) << opened.front();
  }

  // The right address, counted from the Sign in to signed in.
  Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, base);
  steps = {"click: " + Base::Lang::Tr("로그인")};
  settings->openAccount(nullptr);
  const bool running = pump([&] { return state().kind == Cloud::AccountState::Kind::Running; });
  ASSERT_TRUE(pump([&] {
    std::lock_guard lock(mu);
    return pageDone;
  }));
  browsersGone();
  person.stop();
  const std::string last = page.out.empty() ? std::string() : page.out.substr(page.out.rfind('\n', page.out.size() - 2) + 1);
  const auto seen = nlohmann::json::parse(last, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << page.out << page.err;
  EXPECT_FALSE(seen.contains("error")) << seen.dump(1) << "\n" << page.err;
  EXPECT_TRUE(running) << Cloud::AccountState::KindName(state().kind) << " " << state().message << "\n" << page.err;
  EXPECT_EQ(link.AccountId(), accountId);
  EXPECT_TRUE(seen.value("done", false)) << "the page says the program is signed in: " << seen.dump(1);
  EXPECT_EQ(seen.value("who", ""), email);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(opened.size(), 1u) << "one browser";
    EXPECT_EQ(opened.front().rfind(base + "/signin?", 0), 0u) << opened.front();
  }
  // One Sign in and one question in the program, the notice; no dialog that asks to sign in again.
  EXPECT_EQ(steps, (std::vector<std::string>{"click: " + Base::Lang::Tr("로그인"), "dialog: " + Base::Lang::Tr("브라우저에 경고가 표시됩니다")}));
  // The page asks the e-mail and the password, and its own Sign in: no dialog, nothing else.
  const auto pageSteps = seen.value("steps", nlohmann::json::array());
  EXPECT_EQ(pageSteps, (nlohmann::json{"click: e-mail", "type: e-mail", "click: password", "type: password", "click: Sign in"}))
      << pageSteps.dump();
  for (const auto& s : pageSteps) steps.push_back("page " + s.get<std::string>());
  EXPECT_LT(steps.size(), 11u) << ::testing::PrintToString(steps);
  link.SignOut(false, false);
}

}  // namespace
}  // namespace Pylonar
