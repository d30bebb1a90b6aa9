// The main window's keys: named commands whose gestures the person sets in the shortcut
// settings, then a few fixed keys for tabs, full screen and the quick-connect palette. The
// handler sees keys before the focused control does.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QKeyEvent>
#include <QPointer>

#include "main/ui/shell/main_window.h"

namespace Pylonar::UI {

struct ShortcutDef {
  std::string command;  // one of WindowKeys' command names
  std::string gesture;  // "Ctrl+Alt+F", "F11" ...
  bool systemWide = false;
};

class WindowKeys {
 public:
  // The command names the shortcut settings store.
  static constexpr const char* AddHost = "addHost";
  static constexpr const char* OneTimeCodes = "otp";
  static constexpr const char* PictureInPicture = "pictureInPicture";
  static constexpr const char* QuickConnect = "quickConnect";
  static constexpr const char* SideView = "sideView";
  static constexpr const char* Split = "split";
  static constexpr const char* NextTab = "nextTab";
  static constexpr const char* PreviousTab = "previousTab";
  static constexpr const char* Close = "close";
  static constexpr const char* Settings = "settings";
  static constexpr const char* Broadcast = "broadcast";
  static constexpr const char* ShortcutsList = "shortcuts";
  static constexpr const char* FullScreen = "fullScreen";
  static constexpr const char* ScreenRead = "screenRead";
  static constexpr const char* TabPrefix = "tab";

  // What the commands open. A missing hook means the program lacks that part: its command is
  // not handled.
  struct Neighbours {
    std::function<std::vector<ShortcutDef>()> shortcuts;
    std::function<bool()> overlayVisible;
    std::function<void()> addHost, oneTimeCodes, quickConnect, settings, shortcutsDialog, screenRead, splitMenu;
    std::function<void()> toggleFullScreen, renderBar;
    std::function<void(MainWindow::Tab*)> closeTabAnywhere, requestClose;
    std::function<bool(MainWindow::Tab*)> isSsh, hasMacroRunner;
    std::function<void(MainWindow::Tab*)> showMacroPanel;
    std::function<int()> panesSideBySide;
    std::function<void()> toggleBroadcast;
  };

  WindowKeys(MainWindow* window, Neighbours neighbours);

  // True when the key acted (the event is then handled).
  bool OnKeyDown(const QKeyEvent& e);
  bool RunCommand(const std::string& name);

  // Helpers of the shortcut settings' gestures.
  static bool Matches(const std::string& gesture, const QKeyEvent& e);
  static std::string GestureOf(int key, Qt::KeyboardModifiers mods);
  // The tab slot of a digit key (0 counts as 10), none for other keys.
  static std::optional<int> SlotNumber(int key);
  // The whole number n of "tab<n>" when it lies in 1..10.
  static std::optional<int> TabCommandNumber(const std::string& name);

 private:
  bool IsFree(const std::string& gesture) const;
  void Step(int by);

  QPointer<MainWindow> w_;
  Neighbours neighbours_;
};

}  // namespace Pylonar::UI
