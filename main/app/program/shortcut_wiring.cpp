#include "main/app/program/shortcut_wiring.h"

#include <QPointer>

#include "main/app/program/settings_wiring.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ui/desktop/global_hotkey.h"
#include "main/kit/ui_timer.h"
#include "main/ui/settings/settings_pages.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/start/window_start.h"
#include "main/ui/tools/shortcuts/shortcuts.h"
#include "main/ui/tools/shortcuts/shortcuts_dialog.h"
#include "main/ui/tools/tools.h"

namespace Pylonar {

namespace {

// The window's name of a table command (the one-time-code window has a name of its own there).
std::string WindowCommand(const std::string& id) {
  if (id == UI::GlobalHotkey::OtpCommand) return UI::WindowKeys::OneTimeCodes;
  return id;
}

std::vector<UI::ShortcutDef> TableShortcuts() {
  std::vector<UI::ShortcutDef> out;
  for (const auto& c : UI::Shortcuts::Table()) {
    if (c.Terminal) continue;
    std::string keys = UI::Shortcuts::KeysOf(c.Id);
    if (!keys.empty()) out.push_back({WindowCommand(c.Id), keys, false});
  }
  out.push_back({UI::WindowKeys::FullScreen, "F11", false});
  return out;
}

}  // namespace

void FillShortcutKeys(UI::WindowKeys::Neighbours& keys, UI::MainWindow* window, ShortcutActions actions) {
  keys.shortcuts = [] { return TableShortcuts(); };
  QPointer<UI::MainWindow> w(window);
  keys.shortcutsDialog = [w] {
    if (w) UI::ShortcutsDialog::Show(w);
  };
  keys.quickConnect = std::move(actions.quickOpen);
  keys.addHost = std::move(actions.addHost);
  keys.oneTimeCodes = std::move(actions.openCodes);
  keys.screenRead = std::move(actions.readScreen);
  keys.settings = [open = std::move(actions.openSettings)] {
    if (open) open(UI::SettingsPages::General);
  };
}

void RunTableCommand(UI::WindowStart* start, const std::string& id) {
  if (start) start->Keys().RunCommand(WindowCommand(id));
}

std::shared_ptr<ProgramHotkeys> ProgramHotkeys::Start(UI::MainWindow* window, UI::WindowStart* start, UI::Tools* tools,
                                                      std::function<void()> codesHotkey) {
  QPointer<UI::WindowStart> s(start);
  auto run = [s, codesHotkey = std::move(codesHotkey)](const std::string& id) {
    if (id == UI::GlobalHotkey::OtpCommand && codesHotkey) codesHotkey();
    else RunTableCommand(s.data(), id);
  };
  UI::GlobalHotkey::Start(run, [](const std::string& command) { return UI::Shortcuts::KeysOf(command); },
                          [](std::function<void()> f) { UI::UiTimer::Post(std::move(f)); });
  auto hotkeys = std::make_shared<ProgramHotkeys>();
  // The hotkey thread holds a display connection of its own: it ends with the window.
  if (window)
    QObject::connect(window, &QObject::destroyed, [weak = std::weak_ptr<ProgramHotkeys>(hotkeys)] {
      if (auto h = weak.lock()) h->Stop();
    });
  hotkeys->changed_ = UI::Shortcuts::Changed().connect([tools] {
    UI::GlobalHotkey::Reload();
    if (tools) tools->ShortcutsChanged();
  });
  return hotkeys;
}

void ProgramHotkeys::Stop() {
  changed_.disconnect();
  UI::GlobalHotkey::Stop();
}

}  // namespace Pylonar
