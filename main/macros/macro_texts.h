// The short translated texts with which the macro windows describe durations, steps, rows,
// whole macros, times and schedules, runs and the state of a session's player. Pure functions
// over the macro records; they change nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/macros/macro.h"
#include "main/macros/macro_steps.h"
#include "main/macros/macro_store.h"

namespace Pylonar::Macros {

// Glyphs of the macro windows (UTF-8 of one code point each).
struct MacroGlyphs {
  static constexpr const char* Keyboard = "\u2328";
  static constexpr const char* Text = "\u270E";
  static constexpr const char* Mouse = "\u25C9";
  static constexpr const char* Wheel = "\u21C5";
  static constexpr const char* Wait = "\u25D4";
  static constexpr const char* ClickText = "\u26B2";
  static constexpr const char* UiElement = "\u25A3";
  static constexpr const char* Play = "\u25B6";
  static constexpr const char* Record = "\u25CF";
  static constexpr const char* Stop = "\u25A0";
  static constexpr const char* Clock = "\u25F7";
  static constexpr const char* Chain = "\u21E2";
  static constexpr const char* Edit = "\u270E";
  static constexpr const char* More = "\u22EF";
  static constexpr const char* Copy = "\u2750";
  static constexpr const char* Delete = "\u2715";
  static constexpr const char* Log = "\u2630";
  static constexpr const char* Options = "\u2699";
  static constexpr const char* Area = "\u25A2";
  static constexpr const char* Read = "\u2261";
  static constexpr const char* Qr = "\u25A6";
};

// The tone a text is drawn in, by role (the windows map it to the palette).
enum class MacroTone { Accent, Secondary, Danger, Warning };

struct MacroChip {
  std::string Glyph;  // empty: none
  std::string Text;
  bool operator==(const MacroChip&) const = default;
};

class MacroTexts {
 public:
  // The caption of a row that has nothing to say (not translated).
  static constexpr const char* PlaceholderCaption = "\u2026";
  static constexpr const char* KeySeparator = "+";
  static constexpr const char* Separator = " \u00B7 ";
  static constexpr size_t CaptionChars = 30;
  static constexpr size_t SuggestionChars = 40;
  static constexpr size_t StatusNameChars = 20;

  // `ms` / 1000 as an exact decimal without trailing zeros ("1.5", "0.25", "12").
  static std::string Seconds(int64_t ms);
  static std::string SecondsText(int64_t ms);
  static std::string SummaryText(const std::vector<MacroStep>& steps);
  // The modifiers held at each step: a modifier's down joins before the step's set is taken,
  // its up leaves after.
  static std::vector<std::vector<int32_t>> HeldModifiers(const std::vector<MacroStep>& steps);
  static std::optional<std::string> StepCaption(const MacroStep& step, const std::vector<int32_t>& held);
  static std::vector<std::string> RowCaptions(const std::vector<MacroStep>& steps, const std::vector<MacroRow>& rows);
  static std::string RowGlyph(const std::vector<MacroStep>& steps, const MacroRow& row);
  static std::string UiClickCaption(const MacroStep& step);

  static std::string ClockText(int32_t minuteOfDay);
  // The abbreviated day names of the person's language, Monday first.
  static std::vector<std::string> DayNames();
  // A local time: the time alone when it is today (as of `nowMs`), else date and time.
  static std::string WhenText(int64_t unixMs, int64_t nowMs);
  static std::optional<std::string> ScheduleText(const MacroSchedule& schedule, int64_t nowMs);

  static std::string SpeedText(float speed);
  static std::string RepeatText(int32_t repeat);
  static std::string DelayText(int64_t ms);  // a step delay or round pause preset
  static std::string ViaText(MacroLog::Vias via);
  static std::pair<std::string, MacroTone> ResultBadge(MacroLog::Results result);
  static std::vector<MacroChip> DetailChips(const Macro& macro, const std::vector<Macro>& hostMacros, int64_t nowMs);

  // The word on the session's macro button, and the line beside it.
  static std::string RunStateWord(bool recording, bool playing);
  struct PlayerState {
    bool Recording = false;
    int64_t RecordingStartMs = 0;
    int32_t RecordedRows = 0;
    bool Playing = false;
    std::string PlayingName;
    bool ProgressKnown = false;
    int32_t Round = 0, Row = 0, Rows = 0;
  };
  static std::string RunStatusLine(const PlayerState& state, int64_t nowMs);
  // Name suggestions for a new recording, never empty, each at most SuggestionChars long.
  static std::vector<std::string> NameSuggestions(const std::vector<MacroStep>& steps, int64_t nowMs);
  // The first `n` characters (code points) of a UTF-8 text.
  static std::string Cut(const std::string& text, size_t n);
};

}  // namespace Pylonar::Macros
