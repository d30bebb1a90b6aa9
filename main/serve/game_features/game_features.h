// Three small services of the game host: the switch that turns the game-host features on
// (decided once from signs that this PC streamed games before), the laptop lid followed
// through logind, and finding (or starting) the program a viewer wants to stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "main/serve/neighbours/game_features_setting.h"

namespace Pylonar::Companion {

class GameFeatures {
 public:
  static constexpr const char* SettingKey = GameFeaturesSetting;
  static bool Enabled();
  // Stores a changed value, logs it, and announces this device's link endpoint again in the
  // background through the announcer (set by the application when the account is signed in).
  static void Set(bool value);
  static void SetAnnouncer(std::function<void()> announce);
  // At start-up: decides the switch once, when the settings hold no value for it.
  static void Check();
  // The first sign of earlier game streaming, or none.
  static std::optional<std::string> Detect();
};

class LidState {
 public:
  // Follows logind's LidClosed on the system bus from its own thread; once.
  static void Start();
  static void Stop();
  // True only when the last report said the lid is closed.
  static bool IsClosed();
  // -1 before any report, 1 open, 0 closed.
  static int32_t Value();
  static void Report(bool open);
};

class StreamApp {
 public:
  // What a find needs of the session; every callback may be called from the find's thread.
  struct FindArgs {
    // The first top-level window of a process with this program file name (0 when none).
    std::function<uint64_t(const std::string& exe)> findByExe;
    // Aims the session's stream window at the window.
    std::function<void(uint64_t window)> target;
    std::function<bool()> cancelled;
    std::function<void(const nlohmann::json& reply)> reply;
    std::function<void(uint64_t window)> found;
    // Starts the pinned program of a pin id unless it runs: (found, process name, display
    // name), as PcApps::LaunchForStream answers; none: no pin is known.
    std::function<std::tuple<bool, std::string, std::string>(const std::string& id)> launchPinned;
  };

  static constexpr int64_t FileFindMs = 3000;
  static constexpr int64_t LaunchFindMs = 20000;

  // Starts the action the request names: false when it names neither a pinned program nor a
  // program file. The find runs on a thread of its own (`runInline` runs it on the caller's).
  static bool Handle(const nlohmann::json& request, FindArgs args, bool runInline = false);
  // Looks for the window every 500 ms until it appears, the time is out or the session ends.
  static void Find(const std::string& exe, const std::string& name, int64_t timeoutMs, const FindArgs& args);
  static bool IsProgramFile(const std::string& text);
};

}  // namespace Pylonar::Companion
