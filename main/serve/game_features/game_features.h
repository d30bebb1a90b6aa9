// Two small services of the game host: the switch that turns the game-host features on
// (decided once from signs that this PC streamed games before) and the laptop lid followed
// through logind.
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
  // background through `announce` (none while the caller has nothing to announce).
  static void Set(bool value, std::function<void()> announce);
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

}  // namespace Pylonar::Companion
