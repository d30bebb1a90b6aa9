// The sign-in from Settings › Account at a service of the person's own, for the sign-in tests:
// the real service of the test with its certificate from a CA file and one account, the program's
// account pieces and settings pages around a CloudLink whose browser the test gives, and the
// person, who meets every question the program asks and answers it with its default (the
// notice that the browser will warn: open the browser).
// The service's headers come before Qt's, whose keywords are macros.
#pragma once

#include "tests/together/program_cloud_test_support.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

class OwnServiceSignIn : public ::testing::Test {
 protected:
  static constexpr const char* Email = "pat@example.test";

  void SetUp() override {
    Tests::KitApp();
    std::signal(SIGPIPE, SIG_IGN);
    std::string why;
    ASSERT_TRUE(ca.Make(&why)) << why;
    CloudService::Config config =
        Tests::LoopbackConfig(ca, "sqlite:" + (Tests::MakeTempDir("db") / "cloud.db").string(), Tests::MakeTempDir("state").string());
    config.rateLimitPerMinute = 1000;
    auto store = CloudService::OpenStore(config.database);
    store->Migrate();
    service = std::make_unique<CloudService::Service>(config, std::move(store));
    accountId = service->AddAccount(Email, Tests::ProgramPassword);
    server = std::make_unique<CloudService::Server>(*service);
    ASSERT_TRUE(server->Start(&why)) << why;
    base = "https://127.0.0.1:" + std::to_string(server->Port()) + "/v1";
    Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, base);
    Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, ca.caFile.string());
    std::filesystem::remove(Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName);
  }

  void TearDown() override {
    person_.stop();
    if (link) link->SignOut(false, false);
    settings.reset();
    sync_.reset();
    account_.reset();
    link.reset();
    vault_.reset();
    Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "");
    Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, "");
  }

  // The program's account and settings pages, with `openBrowser` as the browser it opens, and
  // the person at it.
  void Open(std::function<void(const std::string&)> openBrowser) {
    Cloud::SyncNeighbours neighbours;
    neighbours.openBrowser = std::move(openBrowser);
    vault_ = std::make_unique<Hosts::Vault>();
    link = std::make_unique<Cloud::CloudLink>(vault_.get(), nullptr, nullptr, std::move(neighbours));
    account_ = std::make_unique<ProgramSyncAccount>(*link, nullptr);
    sync_ = std::make_shared<UI::SyncDialog>();
    sync_->Use(account_.get(), {});
    SettingsPieces pieces;
    pieces.sync = sync_;
    settings = InstallSettingsPages(nullptr, link.get(), pieces);
    ASSERT_TRUE(settings->openAccount);
    person_.setInterval(20);
    QObject::connect(&person_, &QTimer::timeout, [this] { Answer(); });
    person_.start();
  }

  // Waits, with the program's events handled, until `until` holds.
  bool Pump(const std::function<bool()>& until) {
    return Tests::WaitUntil([&] {
      QApplication::processEvents();
      return until();
    });
  }
  Cloud::AccountState State() const { return link->Acct().CurrentState(); }
  bool Reaches(Cloud::AccountState::Kind kind) {
    return Pump([&] { return State().kind == kind; });
  }

  Tests::TestCa ca;
  std::unique_ptr<CloudService::Service> service;
  std::unique_ptr<CloudService::Server> server;
  std::string accountId, base;
  std::unique_ptr<Cloud::CloudLink> link;
  std::shared_ptr<UI::SettingsServices> settings;
  // The title of every question the person met, in order.
  std::vector<std::string> asked;

 private:
  void Answer() {
    auto* m = dynamic_cast<UI::Modal*>(QApplication::activeModalWidget());
    if (!m || !m->isVisible()) return;
    // A dialog stays shown a moment after its button: it counts once.
    for (const auto& seen : met_)
      if (seen == m) return;
    met_.emplace_back(m);
    asked.push_back(m->windowTitle().toStdString());
    if (QPushButton* open = Tests::ButtonNamed(m, QString::fromStdString(Base::Lang::Tr("브라우저 열기")))) open->click();
    else m->Close(std::nullopt);
  }

  std::unique_ptr<Hosts::Vault> vault_;
  std::unique_ptr<ProgramSyncAccount> account_;
  std::shared_ptr<UI::SyncDialog> sync_;
  QTimer person_;
  std::vector<QPointer<UI::Modal>> met_;
};

}  // namespace Pylonar
