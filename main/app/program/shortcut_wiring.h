// The shortcut table in the program: the main window's keys dispatch its commands, the
// system-wide hotkeys are registered from it and again after every rebinding, the terminal
// page gets its key list and hands program keys back, and the settings window shows the
// bindings and opens the dialog.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

#include "main/ui/start/window_keys.h"

namespace Pylonar::UI {
class MainWindow;
class Tools;
class WindowStart;
}  // namespace Pylonar::UI

namespace Pylonar {

struct ShortcutActions {
  std::function<void()> quickOpen, addHost, openCodes, readScreen;
  // Opens the settings window at a page.
  std::function<void(const std::string& pageId)> openSettings;
};

// Fills the window keys' table and the commands that open windows (before the window start
// is built over them).
void FillShortcutKeys(UI::WindowKeys::Neighbours& keys, UI::MainWindow* window, ShortcutActions actions);
// The system-wide hotkeys of the shortcut table: their thread, and the watch of the table's
// rebindings that registers them again and raises the tools' change signal. Start makes them;
// Stop (at quit, at the main window's end and with the object) ends both.
class ProgramHotkeys {
 public:
  ProgramHotkeys() = default;
  ProgramHotkeys(const ProgramHotkeys&) = delete;
  ProgramHotkeys& operator=(const ProgramHotkeys&) = delete;
  ~ProgramHotkeys() { Stop(); }

  // After the window start: the hotkey thread, the terminal's keys and commands, the settings
  // window's entries and the tools' change signal. The one-time-code hotkey runs `codesHotkey`
  // (open the code window, or close it while it is active) in place of the table's command.
  static std::shared_ptr<ProgramHotkeys> Start(UI::MainWindow* window, UI::WindowStart* start, UI::Tools* tools,
                                               std::function<void()> codesHotkey);
  // Ends the hotkey thread and the watch.
  void Stop();

 private:
  boost::signals2::scoped_connection changed_;
};

// Runs a command of the shortcut table by its id through the window start's keys (none:
// nothing happens).
void RunTableCommand(UI::WindowStart* start, const std::string& id);

}  // namespace Pylonar
