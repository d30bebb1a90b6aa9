// The program's entry in the file manager's "open with" list (a desktop entry whose command
// passes the chosen files after the Send-to switch), and the files that arrive through it:
// the places that can take them now are the account's devices and the connected sessions of
// the main window that have a file route; the person picks one in a small dialog, also when
// there is only one (any local program can start the program with files, so nothing is sent
// without the person's choice). UI thread, except Sync.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>

#include "main/kit/tone.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::Link {
class PhoneDevices;
}

namespace Pylonar::UI {

class ISessionView;
class MainWindow;

class SendTo {
 public:
  static constexpr const char* SettingKey = "sendToEntry";
  static constexpr const char* EntryFile = "pylonar-send-to.desktop";
  // The entry the installed package brings for every user.
  static constexpr const char* SystemEntryName = "app.pylonar.Pylonar.SendTo.desktop";
  static constexpr int WarmUpRetries = 16;
  static constexpr int64_t WarmUpMs = 500;
  static constexpr int64_t WarmUpWindowMs = 30000;
  static constexpr int NoticeMs = 4500;

  struct Target {
    std::string title, sub;
    QString glyph;
    Tone tone;
    std::function<void()> go;
  };

  // What a pick reads; unset members count as absent.
  struct Sources {
    std::shared_ptr<Link::PhoneDevices> phone;
    std::function<void()> wakePhone;
    // Hands files to a session view; false when it has no file route.
    std::function<bool(ISessionView&, const std::vector<std::string>&)> sendToView;
    // Whether a view has a file route (only those are offered).
    std::function<bool(ISessionView&)> takesFiles;
    std::function<bool()> locked;
    // Program clock when the program started.
    int64_t startTick = 0;
  };

  // The entry's path: $XDG_DATA_HOME/applications/<EntryFile>.
  static std::filesystem::path ShortcutPath();
  // Writes the entry for `program` when `on`, else removes it; failures go to the app log.
  static void Sync(bool on, const std::string& program);
  // The existing files and folders after the first Send-to switch, up to the next switch.
  static std::vector<std::string> Handle(const std::vector<std::string>& args);
  // The last name of one path (trailing slashes dropped), else a pattern with the count.
  static std::string PathsLabel(const std::vector<std::string>& paths);
  // Devices first (in the link's order), then the connected RDP and SSH tabs with a file route.
  static std::vector<Target> Targets(MainWindow* window, const std::vector<std::string>& paths, const Sources& s);
  // Offers the targets (after the warm-up while the program is young) and sends on a choice.
  static void Pick(MainWindow* window, std::vector<std::string> paths, Sources s);
  // Picks still looking for a target.
  static size_t Waiting() { return WaitingSet().size(); }

 private:
  struct WarmUp {
    QPointer<MainWindow> window;
    std::vector<std::string> paths;
    Sources sources;
    bool detached = false;
    int retries = 0;
    UiTimer timer;
  };
  static void Look(const std::shared_ptr<WarmUp>& u);
  static std::set<std::shared_ptr<WarmUp>>& WaitingSet();
};

}  // namespace Pylonar::UI
