// Two commands of the program reachable from anywhere on the desktop, even when no window of
// the program is in front: showing or hiding the one-time-code window and reading a region of
// the screen. Each is the person's binding of that command in the shortcut table and can be
// switched off by a setting.
//
// On X11 a hotkey is a passive key grab on the root window (XGrabKey), made on a thread of
// its own with its own display connection. X reports a grab that another client already holds
// asynchronously, so each grab runs under an error trap followed by a sync: a combination
// that is taken is reported as taken, never as registered. A held combination fires once
// (detectable auto-repeat, and a key must be released before it fires again).
//
// Problems() is what the settings window reads: per command, none (registered or switched
// off) or one of the markers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Pylonar::UI {

class GlobalHotkey {
 public:
  // The commands' names, shared with the shortcut table and the settings window.
  static constexpr const char* OtpCommand = "otpWindow";
  static constexpr const char* ScreenReadCommand = "screenRead";
  // Settings switching each hotkey off (default on).
  static constexpr const char* OtpEnabledKey = "hotkeyOtp";
  static constexpr const char* ScreenReadEnabledKey = "hotkeyScreenRead";
  static constexpr int StartWaitMs = 2000;

  // Problem markers.
  static constexpr const char* Unreadable = "unreadable";
  static constexpr const char* AltGrClash = "altgr";
  static constexpr const char* Taken = "taken";

  // Modifier bits.
  static constexpr uint32_t ModAlt = 1, ModControl = 2, ModShift = 4, ModWin = 8;

  struct Def {
    const char* command;
    const char* label;
    const char* enabledKey;
    int32_t id;
  };
  static const std::array<Def, 2>& Defs();

  // A binding text ("Ctrl+Alt+K") as modifiers and a key symbol (X keysym): letters, digits and
  // F1..F24 only, with at least one of Ctrl, Alt or Win. None otherwise.
  struct Combo {
    uint32_t modifiers = 0;
    uint32_t keysym = 0;
  };
  static std::optional<Combo> TryParse(const std::string& text);

  // Starts the hotkey thread on the display `display` (empty: $DISPLAY) and waits at most
  // StartWaitMs for its first pass. `keysOf` gives a command's binding (the user's, else its
  // default); `post` runs a call on the UI thread; `handler` gets the command name there.
  // Returns at once when already started.
  static void Start(std::function<void(const std::string&)> handler, std::function<std::string(const std::string&)> keysOf,
                    std::function<void(std::function<void()>)> post, std::string display = {});
  // Registers again (after a rebinding or a switch change); nothing before Start.
  static void Reload();
  // None when registered or switched off, else a marker.
  static std::optional<std::string> Problem(const std::string& command);
  static bool Started();
  // Counts the completed registration passes (tests wait for one).
  static uint64_t Passes();
  // Ends the thread and releases the grabs (the program ends it at quit; tests between cases).
  static void Stop();
};

}  // namespace Pylonar::UI
