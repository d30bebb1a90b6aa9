#include "main/app/program/settings_wiring.h"

#include <thread>

#include <QPointer>

#include "main/app/program/application.h"
#include "main/app/program/cloud_wiring.h"
#include "main/base/prefs.h"
#include "main/cloud/cloud_sync.h"
#include "main/releases/problem_report.h"
#include "main/releases/release_check.h"
#include "main/ssh/assist/ai_key_store.h"
#include "main/ui/account/marketing_ask.h"
#include "main/ui/home/import_flow.h"
#include "main/ui/kit/ui_timer.h"
#include "main/ui/lock/lock_screen.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/syncdialogs/sync_dialog.h"
#include "main/ui/tray/send_to.h"
#include "platform/paths.h"
#include "main/security/pin_lock.h"
#include "main/ui/settings/settings_window.h"
#include "main/ui/shell/main_window.h"

namespace Pylonar {

namespace {
QPointer<UI::MainWindow>& Main() {
  static QPointer<UI::MainWindow> main;
  return main;
}
}  // namespace

void InstallSettings(UI::MainWindow* main, Cloud::CloudSync* cloud) {
  Main() = main;
  UI::SettingsWindow::ProgramHooks hooks;
  // The lock's overlay covers the main window exactly while the app is locked.
  hooks.lockShown = [](QWidget*) { return Security::AppLock::Locked(); };
  hooks.bringToFront = [](QWidget*) {
    if (Main()) Main()->BringToFront();
  };
  if (cloud)
    hooks.devices = [cloud] { return cloud->Devices(); };
  UI::SettingsWindow::SetProgramHooks(std::move(hooks));
  InstallSettingsPages(main, cloud);
  if (main) main->SetOpenSettings([] { OpenSettings(UI::SettingsPages::General); });
}

void InstallSettingsPages(UI::MainWindow* main, Cloud::CloudSync* cloud) {
  UI::SettingsServices s;
  s.restart = [] {
    if (auto* app = Application::Get()) app->Restart();
  };
  s.sidePanelChanged = [] {
    if (Main()) Main()->LayoutSideAndRail();
  };
  s.sendToChanged = [] { UI::SendTo::Sync(Base::Prefs::GetBool(UI::SendTo::SettingKey, true), Sys::ProgramPath().string()); };
  s.editPin = [](QWidget* over) { return UI::LockScreen::EditPin(over); };
  auto& updater = Releases::Updater::Program();
  auto shown = [](const Releases::Updater::Release& r) { return UI::SettingsServices::Release{r.Version, r.Notes}; };
  s.latestRelease = [&updater, shown]() -> std::optional<UI::SettingsServices::Release> {
    auto r = updater.Latest();
    if (!r) return std::nullopt;
    return shown(*r);
  };
  // The forced check runs on its own thread; its answer comes back to the UI thread.
  s.checkUpdate = [&updater, shown](std::function<void(std::optional<UI::SettingsServices::Release>, std::optional<std::string>)> done) {
    std::thread([&updater, shown, done] {
      std::optional<UI::SettingsServices::Release> release;
      std::optional<std::string> error;
      try {
        if (auto r = updater.CheckNow(true)) release = shown(*r);
      } catch (const std::exception& e) {
        error = e.what();
      }
      UI::UiTimer::Post([done, release, error] { done(release, error); });
    }).detach();
  };
  s.installUpdate = [&updater](const UI::SettingsServices::Release& shownRelease) {
    auto r = updater.Latest();
    if (!r || r->Version != shownRelease.version) return;
    std::thread([&updater, release = *r] { updater.Install(release); }).detach();
  };
  s.aiKeys = Ssh::AiKeyStore::Shared();
  s.account = AccountOf(cloud);
  if (s.account) {
    s.answerMarketing = [main = QPointer<UI::MainWindow>(main)](QWidget*, bool consent, std::function<void(bool)> done) {
      UI::MarketingAsk::Answer(main, consent, std::move(done));
    };
  }
  s.openAccount = [](QWidget* owner) { UI::SyncDialog::Open(owner); };
  s.exportHosts = [](QWidget* owner) { UI::ImportFlow::Export(owner); };
  s.importHosts = [](QWidget* owner) { UI::ImportFlow::Choose(owner); };
  s.writeReport = [] { return Releases::Report::Build(); };
  UI::SettingsPagesSetup::Install(std::move(s));
}

void OpenSettings(const std::string& pageId) {
  if (!Main()) return;
  // A window already open shows the page instead of a second one over it.
  if (UI::SettingsWindow::GoTo) {
    UI::SettingsWindow::GoTo(pageId);
    return;
  }
  UI::SettingsWindow::Open(Main(), pageId, false);
}

}  // namespace Pylonar
