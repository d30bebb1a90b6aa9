// The program's account wiring against the cloud double: a service install or removal makes a
// signed-in account register this PC again, for as long as the account boot's maker made lives.
#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include <QApplication>
#include <QToolButton>

#include "main/app/program/boot.h"
#include "main/app/program/cloud_wiring.h"
#include "main/app/program/key_wiring.h"
#include "main/base/prefs.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/account/endpoints.h"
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

// Without a service address the title bar's account button goes straight to the address field
// of Settings › Account, where the sign-in starts, in place of a menu that holds only the way
// there; with one it opens its menu.
TEST(CloudWiring, WithoutAServiceTheAccountButtonOpensTheAddressFieldAtOnce) {
  Tests::KitApp();
  Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "");
  Hosts::Vault vault;
  Cloud::CloudLink link(&vault, nullptr, nullptr, {});
  ASSERT_FALSE(link.Acct().IsConfigured());
  auto sync = std::make_shared<UI::SyncDialog>();
  int opened = 0;
  sync->OpenServiceSettings = [&](QWidget*) { ++opened; };
  UI::MainWindow window(UI::MainWindow::Neighbours{});
  UI::ApprovalDialog approvals;
  AttachCloudWindows(&window, &link, nullptr, {}, approvals, sync, std::make_shared<ProgramAccounts>());
  auto* button = window.findChild<QToolButton*>("AccountButton");
  ASSERT_NE(button, nullptr);
  button->click();
  QApplication::processEvents();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "no menu comes between";

  Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "https://cloud.example.org/v1");
  ASSERT_TRUE(link.Acct().IsConfigured());
  button->click();
  QApplication::processEvents();
  EXPECT_EQ(opened, 1);
  QWidget* menu = QApplication::activePopupWidget();
  ASSERT_NE(menu, nullptr) << "the account's menu";
  menu->close();
  Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "");
}

}  // namespace
}  // namespace Pylonar
