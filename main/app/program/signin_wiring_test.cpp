// The sign-in the window starts, against the real service of the test with its certificate
// from a CA file: the address is reached before the notice that the browser will warn, and
// Settings › Account's Sign in asks one question only.
// The service's headers come before Qt's, whose keywords are macros.
#include "cloud_service/program_cloud_test_support.h"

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
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

// The sign-in from Settings › Account at a service of the person's own (the real one of the
// test, its certificate from a CA file): with a CA file that does not vouch for the service,
// only the error shows (no notice, no browser); with the right one the person meets one
// question, the notice that the browser will warn (not a sync dialog that asks to sign in
// again), and after its Open the service's page signs the program in.
TEST(SignInWiring, TheSettingsSignInReachesTheServiceFirstAndAsksOnce) {
  Tests::KitApp();
  std::signal(SIGPIPE, SIG_IGN);
  Tests::TestCa ca, other;
  std::string why;
  ASSERT_TRUE(ca.Make(&why) && other.Make(&why)) << why;
  CloudService::Config config =
      Tests::LoopbackConfig(ca, "sqlite:" + (Tests::MakeTempDir("db") / "cloud.db").string(), Tests::MakeTempDir("state").string());
  config.rateLimitPerMinute = 1000;
  auto store = CloudService::OpenStore(config.database);
  store->Migrate();
  CloudService::Service service(config, std::move(store));
  const std::string accountId = service.AddAccount("pat@example.test", Tests::ProgramPassword);
  CloudService::Server server(service);
  ASSERT_TRUE(server.Start(&why)) << why;
  const std::string base = "https://127.0.0.1:" + std::to_string(server.Port()) + "/v1";
  Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, base);
  Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, other.caFile.string());
  struct Restore {
    ~Restore() {
      Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "");
      Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, "");
    }
  } restore;
  std::filesystem::remove(Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName);

  Hosts::Vault vault;
  std::mutex mu;
  std::vector<std::string> opened;
  Cloud::SyncNeighbours neighbours;
  neighbours.openBrowser = [&](const std::string& url) {
    std::lock_guard lock(mu);
    opened.push_back(url);
  };
  Cloud::CloudLink link(&vault, nullptr, nullptr, std::move(neighbours));
  ProgramSyncAccount account(link, nullptr);
  auto sync = std::make_shared<UI::SyncDialog>();
  sync->Use(&account, {});
  SettingsPieces pieces;
  pieces.sync = sync;
  std::shared_ptr<UI::SettingsServices> settings = InstallSettingsPages(nullptr, &link, pieces);
  ASSERT_TRUE(settings->openAccount);

  // Every question the person meets, answered with its default (the notice: open the browser).
  std::vector<std::string> asked;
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
    asked.push_back(m->windowTitle().toStdString());
    if (QPushButton* open = Tests::ButtonNamed(m, QString::fromStdString(Base::Lang::Tr("브라우저 열기")))) open->click();
    else m->Close(std::nullopt);
  });
  person.start();
  auto pump = [&](const std::function<bool()>& until) {
    return Tests::WaitUntil([&] {
      QApplication::processEvents();
      return until();
    }, 30000);
  };
  auto state = [&] { return link.Acct().CurrentState(); };

  settings->openAccount(nullptr);
  ASSERT_TRUE(pump([&] { return state().kind == Cloud::AccountState::Kind::Failed; })) << Cloud::AccountState::KindName(state().kind);
  EXPECT_EQ(state().message,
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
  ASSERT_TRUE(pump([&] {
    std::lock_guard lock(mu);
    if (!opened.empty()) url = opened.front();
    return !url.empty();
  }));
  EXPECT_EQ(asked, std::vector<std::string>{Base::Lang::Tr("브라우저에 경고가 표시됩니다")}) << "one question before the browser";
  // What the page does in the browser: the password, then the code to the program.
  ASSERT_EQ(url.rfind(base + "/signin?", 0), 0u) << url;
  const int port = std::atoi(Tests::QueryValue(url, "port").c_str());
  const std::string pageState = Tests::QueryValue(url, "state");
  auto code = Tests::Call(server.Port(), ca.caFile.string(), "POST", "/v1/identity/signin",
                          nlohmann::json{{"email", "pat@example.test"}, {"password", Tests::ProgramPassword},
                                         {"challenge", Tests::QueryValue(url, "challenge")}, {"state", pageState}, {"port", std::to_string(port)}}
                              .dump(),
                          {});
  ASSERT_EQ(200, code.status) << code.body;
  std::pair<int, std::string> handed;
  std::thread page([&] { handed = Tests::PostToListener(port, pageState, nlohmann::json{{"code", code.Json().value("code", "")}}.dump()); });
  const bool running = pump([&] { return state().kind == Cloud::AccountState::Kind::Running; });
  page.join();
  EXPECT_TRUE(running) << Cloud::AccountState::KindName(state().kind) << " " << state().message;
  EXPECT_EQ(204, handed.first);
  EXPECT_EQ(link.AccountId(), accountId);
  EXPECT_EQ(asked.size(), 1u) << "no second question after the page";
  person.stop();
  link.SignOut(false, false);
}

}  // namespace
}  // namespace Pylonar
