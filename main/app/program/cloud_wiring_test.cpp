// The program's account wiring against the cloud double: a service install or removal makes a
// signed-in account register this PC again, for as long as the account boot's maker made lives.
// The sign-in from the settings against the real service: the address first, one question.
// The service's headers come before Qt's, whose keywords are macros.
#include "cloud_service/program_cloud_test_support.h"

#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>

#include "main/app/program/boot.h"
#include "main/app/program/cloud_wiring.h"
#include "main/app/program/key_wiring.h"
#include "main/app/program/settings_wiring.h"
#include "main/base/lang.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/modal.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/account/signin.h"
#include "main/cloud/link_up/account_service_test_support.h"
#include "main/cloud/link_up/browser_stand_in_test_support.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/hosts/vault.h"
#include "main/kit/kit_test_app.h"
#include "main/service_link/secure_service.h"
#include "main/ui/approval/approval_dialog.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/syncdialogs/recording_sync_account.h"
#include "main/ui/syncdialogs/sync_dialog.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

TEST(CloudWiring, AServiceInstallAnnouncesASignedInPcAgain) {
  std::signal(SIGPIPE, SIG_IGN);
  Tests::CloudDouble cloud;
  cloud.Configure("test-api-key", "pylonar-test");
  std::string why;
  if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
  std::filesystem::remove(Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName);
  Tests::AccountService service;
  service.Attach(cloud);
  Cloud::SyncNeighbours neighbours;
  neighbours.openBrowser = [&](const std::string& url) {
    std::thread([&service, url] { Tests::PostSignInResult(url, service.BrowserResult()); }).detach();
  };
  Hosts::Vault vault;
  const size_t watchers = ServiceLink::SecureService::Changed().num_slots();
  Neighbours boot;
  AddCloudAccount(boot);
  std::shared_ptr<Cloud::CloudSync> account = boot.cloud(&vault, nullptr, std::move(neighbours));
  auto* link = dynamic_cast<Cloud::CloudLink*>(account.get());
  ASSERT_NE(link, nullptr);
  auto puts = [&] {
    size_t n = 0;
    for (const auto& r : cloud.Requests()) n += r.method == "PUT" && r.path.rfind("/devices/", 0) == 0 && r.path != "/devices/link";
    return n;
  };
  // Signed out, a change sends nothing.
  ServiceLink::SecureService::Changed()();
  EXPECT_EQ(puts(), 0u);

  Tests::EventCount states;
  boost::signals2::scoped_connection watch = link->Acct().StateChanged.connect([&](const Cloud::AccountState&) { states.Add(); });
  link->SignIn();
  ASSERT_TRUE(states.WaitUntil([&] { return link->Acct().CurrentState().kind == Cloud::AccountState::Kind::Running; }, 20000));
  size_t before = puts();
  ASSERT_GE(before, 1u);
  ServiceLink::SecureService::Changed()();
  EXPECT_TRUE(cloud.answered.WaitUntil([&] { return puts() > before; }, 20000));
  link->SignOut(false, false);
  // The announcing ends with the account.
  account.reset();
  EXPECT_EQ(ServiceLink::SecureService::Changed().num_slots(), watchers);
}

// When the account's data has to leave this PC (signed out or removed elsewhere), boot's account
// dialogs clear it over the main window without a question; before the window exists nothing
// is cleared.
TEST(CloudWiring, TheAccountDialogsClearTheAccountsDataFromThisPc) {
  Tests::KitApp();
  Tests::RecordingSyncAccount account;
  int tabsClosed = 0, statsCleared = 0;
  UI::SyncLocal local;
  local.closeAllTabs = [&](QWidget*) { ++tabsClosed; };
  local.clearStats = [&] { ++statsCleared; };
  auto sync = std::make_shared<UI::SyncDialog>();
  sync->Use(&account, local);
  UI::MainWindow window(UI::MainWindow::Neighbours{});
  UI::MainWindow* shown = nullptr;
  auto dialogs = MakeAccountDialogs([&] { return shown; }, std::make_shared<UI::ApprovalDialog>(), sync,
                                    std::make_shared<ProgramAccounts>());
  dialogs->ClearLocalData();
  EXPECT_TRUE(account.calls.empty());
  EXPECT_EQ(tabsClosed, 0);

  shown = &window;
  dialogs->ClearLocalData();
  EXPECT_EQ(account.calls, std::vector<std::string>{"remove data"});
  EXPECT_EQ(tabsClosed, 1);
  EXPECT_EQ(statsCleared, 1);
}

// The sign-in from Settings › Account at a service of the person's own (the real one of the
// test, its certificate from a CA file): with a CA file that does not vouch for the service,
// only the error shows (no notice, no browser); with the right one the person meets one
// question, the notice that the browser will warn (not a sync dialog that asks to sign in
// again), and after its Open the service's page signs the program in.
TEST(CloudWiring, TheSettingsSignInReachesTheServiceFirstAndAsksOnce) {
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
  QTimer person;
  person.setInterval(20);
  QObject::connect(&person, &QTimer::timeout, [&] {
    auto* m = dynamic_cast<UI::Modal*>(QApplication::activeModalWidget());
    if (!m || !m->isVisible()) return;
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
