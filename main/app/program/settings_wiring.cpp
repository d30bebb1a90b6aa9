#include "main/app/program/settings_wiring.h"

#include <QPointer>

#include "main/cloud/cloud_sync.h"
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
  if (main) main->SetOpenSettings([] { OpenSettings(UI::SettingsPages::General); });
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
