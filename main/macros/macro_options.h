// The run options of a macro as the windows offer them: the preset values of each choice,
// the keys the choices store (numbers written the same way in every language), the check of
// a value the person types, and the fixed jitter amounts. Numbers are read with a point or a
// comma as the decimal mark, never by the C locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/macros/macro.h"

namespace Pylonar::Macros {

class MacroOptions {
 public:
  static constexpr int64_t TimeJitterMs = 50;
  static constexpr int32_t PosJitterPx = 5;
  static constexpr int64_t NewStepDelayMs = 300;

  static const std::vector<double>& SpeedPresets();        // 0.5, 1, 2, 0
  static const std::vector<int64_t>& StepDelayPresets();   // ms
  static const std::vector<int64_t>& RepeatPresets();      // 1, 2, 5, 10, 50, 0
  static const std::vector<int64_t>& RoundGapPresets();    // ms
  static const std::vector<int64_t>& IntervalPresets();    // minutes
  static const std::vector<int64_t>& ChainDelayPresets();  // ms
  static const std::vector<int32_t>& TimeoutPresets();     // seconds

  // A number typed by a person: trimmed, commas read as points; none when it is no number.
  static std::optional<double> ParseNumber(std::string_view text);
  // The key of a value: the shortest text that reads back as the same value ("0.5", "1", "250").
  static std::string Key(double value);
  static std::string Key(int64_t value);

  // Custom values, checked; none when refused.
  static std::optional<double> CustomSpeed(std::string_view text);        // 0.1 .. 8
  static std::optional<int64_t> CustomStepDelay(std::string_view text);   // 0.01 .. 60 s -> ms
  static std::optional<int64_t> CustomRepeat(std::string_view text);      // whole 1 .. 9999
  static std::optional<int64_t> CustomRoundGap(std::string_view text);    // 0 .. 60 s -> ms
  static std::optional<int64_t> CustomInterval(std::string_view text);    // whole 1 .. 10080 minutes
  static std::optional<int64_t> CustomChainDelay(std::string_view text);  // 0.1 .. 60 s -> ms
  // A time in seconds (0 .. 60) -> ms; what the seconds prompt accepts.
  static std::optional<int64_t> SecondsToMs(std::string_view text);
  // A time of day "H", "H:M" or "H.M" -> minute of the day; none when it is no valid time.
  static std::optional<int32_t> ParseClock(std::string_view text);

  // The time-out choice shown for a stored step: its time-out when it is a preset, else 10 s.
  static int32_t TimeoutChoice(const MacroStep& step);
  // The chain delay shown for a macro: its delay, or 1000 when that is below 100 ms.
  static int64_t ChainDelayShown(const Macro& macro);
};

}  // namespace Pylonar::Macros
