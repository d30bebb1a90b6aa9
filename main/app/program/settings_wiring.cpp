/*
 * Connects the settings window to the running program. InstallSettings has InstallSettingsPages
 * fill one shared UI::SettingsServices with callbacks, hands that to a new SettingsOpener, and
 * then ties the opener to the account dialogs and the title bar's settings button. The callbacks
 * watch the main window through QPointer and do nothing, or answer empty, once it is gone; the
 * cloud pointer is kept raw, so it has to outlive them. Absent pieces are replaced with empty or
 * newly made ones, or their callbacks stay unset. ProgramComponents does the actual installing
 * behind the components page.
 */
#include "main/app/program/settings_wiring.h"

#include <thread>

#include <QPointer>

#include "main/app/program/application.h"
#include "main/app/program/cloud_wiring.h"
#include "main/app/program/look_sync.h"
#include "main/app/program/host_wiring.h"
#include "main/app/program/designs_wiring.h"
#include "main/app/program/phone_wiring.h"
#include "main/app/program/serve_wiring.h"
#include "main/app/program/usb_wiring.h"
#include "main/app/program/webremote_wiring.h"
#include "main/base/prefs.h"
#include "main/cloud/account/account.h"
#include "main/cloud/cloud_sync.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/releases/problem_report.h"
#include "main/serve/displays/monitor_component.h"
#include "main/serve/displays/pc_displays.h"
#include "main/releases/release_check.h"
#include "main/ssh/assist/ai_key_store.h"
#include "main/ui/account/marketing_ask.h"
#include "main/ui/home/import_flow.h"
#include "main/kit/ui_timer.h"
#include "main/ui/lock/lock_screen.h"
#include "main/ui/settings/pages/account_page.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/syncdialogs/sync_dialog.h"
#include "main/ui/tray/send_to.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "main/base/lang.h"
#include "main/service_link/secure_service.h"
#include "main/ui/settings/pages/components.h"
#include "main/ui/settings/pages/components_page.h"
#include "main/security/pin_lock.h"
#include "main/ui/settings/settings_window.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/tools/shortcuts/shortcuts.h"
#include "main/ui/tools/shortcuts/shortcuts_dialog.h"

namespace Pylonar {

namespace {
// The optional parts this program looks after on Linux: the privileged service and the USB/IP
// tools (the Debian package, installed through the system's package tool).
class ProgramComponents : public UI::Components {
 public:
  bool Offered(int32_t id) override { return id == Service || id == UsbClient || id == UsbShare; }
  int32_t StateOf(int32_t id) override {
    using ServiceLink::SecureService;
    // The order decides what a service with several troubles shows: absent or unusable comes
    // first, then outdated, and Broken() is asked only of a current one. An installed service that
    // IsUsable() rejects therefore reads as Missing, not Broken.
    switch (id) {
      case Service:
        if (!SecureService::IsInstalled() || !SecureService::IsUsable()) return Missing;
        if (SecureService::IsOutdated()) return Outdated;
        return SecureService::Broken() ? Broken : Ready;
      case UsbClient: return Sys::FindProgram("usbip") ? Ready : Missing;
      case UsbShare: return Sys::FindProgram("usbipd") ? Ready : Missing;
      default: return Missing;
    }
  }
  // Tries every id even after a failure and returns a message for each one that failed, so an
  // empty map means success. Ids other than the three handled here are passed over without an
  // entry.
  std::map<int32_t, std::string> Install(const std::vector<int32_t>& ids, std::function<void(const std::string&)> progress) override {
    std::map<int32_t, std::string> failures;
    bool packaged = false;
    for (int32_t id : ids) {
      if (id == Service) {
        progress(Base::Lang::Tr("Pylonar 서비스를 설치하는 중입니다…"));
        if (!ServiceLink::SecureService::Install(true, false)) failures[id] = Base::Lang::Tr("서비스를 설치하지 못했습니다.");
      } else if (id == UsbClient || id == UsbShare) {
        // Both USB parts come from the one package, so a success serves both: for {UsbClient,
        // UsbShare} the package tool runs once and progress is told once. After a failure the flag
        // stays false and the second id tries again.
        if (!packaged) {
          progress(Base::Lang::Tr("usbip 패키지를 설치하는 중입니다…"));
          packaged = InstallPackage();
        }
        if (!packaged) failures[id] = Base::Lang::Tr("usbip 패키지를 설치하지 못했습니다.");
      }
    }
    return failures;
  }
  // An empty result means no error. Only the service is removed here, by the same Install call
  // with its first argument false; for the USB ids nothing is run.
  std::optional<std::string> Remove(int32_t id) override {
    if (id == Service && !ServiceLink::SecureService::Install(false, false)) return Base::Lang::Tr("서비스를 지우지 못했습니다.");
    return std::nullopt;
  }
  // Repair is the install call with its second argument true, which the plain install and the
  // removal leave false.
  std::optional<std::string> Repair(int32_t id) override {
    if (id == Service && !ServiceLink::SecureService::Install(true, true)) return Base::Lang::Tr("서비스를 고치지 못했습니다.");
    return std::nullopt;
  }
  std::string RemovalEntry(int32_t) override { return "usbip"; }

 private:
  // pkexec gets the root rights apt-get needs, and -y answers its question, as nobody is at a
  // terminal to do so. The limit is 600000 ms, ten minutes. The exit code counts only if the
  // process started at all.
  static bool InstallPackage() {
    Sys::ProcessOptions options;
    options.timeoutMs = 600000;
    auto r = Sys::RunProcess({"pkexec", "apt-get", "install", "-y", "usbip"}, options);
    return r.started && r.exitCode == 0;
  }
};

}  // namespace

std::shared_ptr<UI::SettingsOpener> InstallSettings(UI::MainWindow* main, Cloud::CloudSync* cloud, SettingsPieces pieces) {
  UI::SettingsOpener::Neighbours neighbours;
  // The lock's overlay covers the main window exactly while the app is locked.
  neighbours.lockShown = [](QWidget*) { return Security::AppLock::Locked(); };
  neighbours.bringToFront = [w = QPointer<UI::MainWindow>(main)](QWidget*) {
    if (w) w->BringToFront();
  };
  // Copied before pieces is moved into InstallSettingsPages below; read afterwards, pieces.sync
  // would be null and the account dialogs would never get their way to the settings.
  std::shared_ptr<UI::SyncDialog> sync = pieces.sync;
  auto opener = std::make_shared<UI::SettingsOpener>(
      std::move(neighbours), InstallSettingsPages(main, cloud, std::move(pieces)));
  // The account dialogs' way to the service's address: the account page, which puts the
  // field first while no address is set.
  if (sync) {
    // The opener is held weakly because the page services' openAccount holds this same sync
    // dialog: a strong pointer here could close a ring of owners that never frees itself.
    sync->OpenServiceSettings = [w = QPointer<UI::MainWindow>(main), weak = std::weak_ptr<UI::SettingsOpener>(opener)](QWidget* owner) {
      auto o = weak.lock();
      QWidget* over = owner ? owner : w.data();
      if (o && over) o->Show(over, UI::AccountPage::Id);
    };
  }
  if (main) main->Title().SetOpenSettings([open = SettingsOpening(main, opener)] { open(UI::SettingsPages::General); });
  return opener;
}

std::shared_ptr<UI::SettingsServices> InstallSettingsPages(UI::MainWindow* main, Cloud::CloudSync* cloud,
                                                          SettingsPieces pieces) {
  // These names refer into the by-value parameter, which ends with this call, and several are
  // moved from further down. Callbacks must therefore capture copies, as [sync] does, and a piece
  // must be used before its move.
  auto& web = pieces.web;
  auto& phone = pieces.phone;
  auto& sync = pieces.sync;
  auto& host = pieces.host;
  auto& designs = pieces.designs;
  auto& displays = pieces.displays;
  QPointer<UI::MainWindow> w(main);
  auto held = std::make_shared<UI::SettingsServices>();
  UI::SettingsServices& s = *held;
  s.components = std::make_shared<UI::ComponentsWork>(std::make_shared<ProgramComponents>());
  s.notify = [w](const QString& text, bool ok, int ms) {
    if (w) w->Notify(text, ok ? QString(QChar(0x2713)) : QString(QChar(0x26A0)), std::nullopt, ms);
  };
  s.restart = [] {
    if (auto* app = Application::Get()) app->Restart();
  };
  s.leaving = [w] { return w ? w->LeavingText() : std::string(); };
  s.sidePanelChanged = [w] {
    if (w) w->LayoutSideAndRail();
  };
  s.sendToChanged = [] { UI::SendTo::Sync(Base::Prefs::GetBool(UI::SendTo::SettingKey, true), Sys::ProgramPath().string()); };
  s.editPin = [](QWidget* over) { return UI::LockScreen::EditPin(over); };
  s.keysOf = [](const std::string& command) { return UI::Shortcuts::KeysOf(command); };
  s.showShortcuts = [w](QWidget* over) { UI::ShortcutsDialog::Show(over ? over : w.data()); };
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
      // An exception leaving a thread's function would end the whole program, so it is turned into
      // text for the page. With neither release nor error set, the check ran and returned no
      // release.
      try {
        if (auto r = updater.CheckNow(true)) release = shown(*r);
      } catch (const std::exception& e) {
        error = e.what();
      }
      UI::UiTimer::Post([done, release, error] { done(release, error); });
    }).detach();
  };
  // Installs only what the person was shown: if the page offered 1.4 and Latest() now says 1.5,
  // nothing happens. The thread takes its own copy of the release, since r is gone when this
  // callback returns.
  s.installUpdate = [&updater](const UI::SettingsServices::Release& shownRelease) {
    auto r = updater.Latest();
    if (!r || r->Version != shownRelease.version) return;
    std::thread([&updater, release = *r] { updater.Install(release); }).detach();
  };
  s.aiKeys = Ssh::AiKeyStore::Shared();
  s.account = AccountOf(cloud);
  if (s.account) {
    s.answerMarketing = [main = QPointer<UI::MainWindow>(main), account = s.account](QWidget*, bool consent,
                                                                                     std::function<void(bool)> done) {
      UI::MarketingAsk::Answer(main, account, consent, std::move(done));
    };
  }
  // Not signed in, the page's Sign in button is the sign-in itself, not a sync dialog that
  // asks to sign in once more: the page has said what the browser will warn of, so the browser
  // opens at once. Signed in, it opens the account's dialog.
  if (sync)
    s.openAccount = [sync, link = dynamic_cast<Cloud::CloudLink*>(cloud)](QWidget* owner) {
      UI::SyncAccount* account = sync->Account();
      if (account && account->IsConfigured() && !account->IsSignedIn()) {
        if (link) link->SignIn();
        else account->SignIn();
      } else {
        sync->Open(owner);
      }
    };
  if (auto* link = dynamic_cast<Cloud::CloudLink*>(cloud)) s.accountName = [link] { return link->Acct().Record().AccountName(); };
  s.exportHosts = [](QWidget* owner) { UI::ImportFlow::Export(owner); };
  s.importHosts = [](QWidget* owner) { UI::ImportFlow::Choose(owner); };
  s.writeReport = [] { return Releases::Report::Build(); };
  // One monitor component serves both the host services and the phone page's display callbacks, so
  // both work on the same displays.
  auto monitor = std::make_shared<Companion::Displays::MonitorComponent>(
      displays ? std::move(displays) : Companion::Displays::PcDisplays::Make());
  // The game-features switch announces this PC's link again while the phone link runs (it runs
  // only while the account is signed in).
  s.host = ProgramHostServices(monitor, [weak = std::weak_ptr<const ProgramPhone>(phone)] {
    if (auto programPhone = weak.lock()) programPhone->AnnounceAgain();
  });
  AddPhonePageServices(s, phone ? std::move(phone) : std::make_shared<const ProgramPhone>(),
                       host ? std::move(host) : std::make_shared<const ProgramHost>());
  s.phone.displayAvailable = [monitor] { return monitor->IsAvailable(); };
  s.phone.installDisplay = [monitor] { return monitor->InstallDriver(true); };
  s.phone.usbReceiving = UsbReceiveRules(cloud);
  if (cloud) s.phone.devices = [cloud] { return cloud->Devices(); };
  AddWebPageServices(s, std::move(web));
  // The fallback makes the two reads below valid when no designs were handed in.
  if (!designs) designs = std::make_shared<const ProgramDesigns>();
  s.designs = designs->registry;
  s.seasons = designs->seasons;
  // The look goes to the account's other PCs, and theirs comes here, while the pages' services
  // hold the share.
  s.lookShare = LookSync::Attach(cloud);
  UI::SettingsPagesSetup::Install(s);
  return held;
}

// The returned function shares ownership of the opener, so whoever keeps it, such as the title
// bar, keeps the opener alive. The window is only watched: once it is gone, or with a null opener,
// a call does nothing.
std::function<void(const std::string& pageId)> SettingsOpening(UI::MainWindow* main,
                                                               std::shared_ptr<UI::SettingsOpener> opener) {
  return [w = QPointer<UI::MainWindow>(main), opener = std::move(opener)](const std::string& pageId) {
    if (w && opener) opener->Show(w, pageId);
  };
}

}  // namespace Pylonar
