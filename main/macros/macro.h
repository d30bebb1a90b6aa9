// Macros: named, ordered lists of input steps played into a remote desktop session, with
// their playback options, an optional schedule and their JSON form (the form of the macro
// file and of what the cloud account syncs between the person's PCs).
//
// Everything here is plain data: no locks, no files, no threads.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/base/local_time.h"

namespace Pylonar::Macros {

// A rectangle of the remote screen, in pixels of the screen the macro was recorded on.
struct MacroRegion {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t W = 0;
  int32_t H = 0;
  bool operator==(const MacroRegion&) const = default;
};

// A stored macro, step or schedule that cannot be read (a text member holding another JSON
// type, a mode written as a number).
struct MacroFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct MacroStep {
  // The names are also the stored form.
  enum class Kinds : int32_t { KEY = 0, TEXT = 1, POINTER = 2, WAIT = 3, WAIT_SCREEN = 4, CLICK_TEXT = 5, UI_CLICK = 6 };

  // Bits of the pointer-event flags word (Arg3 of a POINTER step).
  static constexpr int32_t PtrWheel = 0x0200;
  static constexpr int32_t PtrMove = 0x0800;
  static constexpr int32_t PtrButton1 = 0x1000;  // left
  static constexpr int32_t PtrButton2 = 0x2000;  // right
  static constexpr int32_t PtrDown = 0x8000;
  // Separates the searched text of a CLICK_TEXT step from the region that limits the search.
  static constexpr char RegionSeparator = '\x1f';
  // Starts the text of a TEXT step that holds recorded keys sealed with the vault (the player
  // opens them); such a text is never shown.
  static constexpr const char* SealedKeysMark = "\x1esealed-keys:";

  // KEY: Arg1 virtual-key code, Arg2 1 = down (else up).
  // TEXT: Text to type, Arg3 1 = clear the focused field first.
  // POINTER: Arg1 x, Arg2 y, Arg3 the flags word above.
  // WAIT: DelayMs is the pause itself.
  // WAIT_SCREEN: Text the region to watch ("x,y,w,h"; anything else = whole screen), DelayMs
  //   the longest wait.
  // CLICK_TEXT: Arg1 time limit in seconds, Arg3 1 = right button, Text the text to find
  //   [+ RegionSeparator + region].
  // UI_CLICK: Arg1 time limit in seconds, Arg3 the element action (0, 1 or 2), Text a JSON
  //   object describing the element.
  // For every kind but WAIT and WAIT_SCREEN, DelayMs is the pause before the step.
  Kinds Kind = Kinds::KEY;
  int32_t Arg1 = 0;
  int32_t Arg2 = 0;
  int32_t Arg3 = 0;
  std::string Text;
  int64_t DelayMs = 0;
  bool Disabled = false;  // skipped when played, contributes no delay

  MacroStep() = default;
  MacroStep(Kinds kind, int32_t arg1, int32_t arg2, int32_t arg3, std::string text, int64_t delayMs, bool disabled)
      : Kind(kind), Arg1(arg1), Arg2(arg2), Arg3(arg3), Text(std::move(text)), DelayMs(delayMs), Disabled(disabled) {}

  // Time limit of CLICK_TEXT and UI_CLICK steps: 10 s when Arg1 <= 0, else Arg1 s, at most 60 s.
  int64_t TimeoutMs() const;
  // Text before the first RegionSeparator (all of it when there is none).
  std::string HeadText() const;
  // A TEXT step of sealed recorded keys.
  bool SealedKeys() const;
  // The region written after the first RegionSeparator, if any.
  std::optional<MacroRegion> TailRegion() const;
  // A CLICK_TEXT text: `head`, plus the separator and `tail` when `tail` is given and not empty.
  static std::string JoinText(std::string_view head, std::optional<std::string_view> tail);
  // Text read as "x,y,w,h" (pieces that are no integer are dropped; exactly four must remain,
  // with w > 0 and h > 0).
  std::optional<MacroRegion> Region() const;
  // Text parsed as a JSON object; an empty object when it is not one.
  nlohmann::ordered_json TextJson() const;

  nlohmann::ordered_json ToJson() const;
  // Throws MacroFormatError when a text member holds another JSON type.
  static MacroStep FromJson(const nlohmann::ordered_json& o);

  static const char* KindName(Kinds kind);

  bool operator==(const MacroStep&) const = default;
};

struct MacroSchedule {
  // The names are also the stored form.
  enum class Modes : int32_t { NONE = 0, AT = 1, AFTER = 2, EVERY = 3 };

  Modes Mode = Modes::NONE;
  int32_t AtMinute = 540;     // AT: minutes after local midnight, 0..1439
  int32_t Days = 0;           // AT: bit 0 Monday ... bit 6 Sunday; 0 = every day
  int32_t EveryMinutes = 10;  // AFTER, EVERY: 1..10080
  int64_t SinceMs = 0;        // AFTER, EVERY: start time, Unix ms

  // The shared schedule of a macro that has none.
  static const MacroSchedule& None();

  nlohmann::ordered_json ToJson() const;
  // Throws MacroFormatError when the mode is not a JSON string.
  static MacroSchedule FromJson(const nlohmann::ordered_json& o);

  // The first run strictly after `nowUnixMs`, in Unix ms; none when the schedule never runs
  // again. `zone` null means the local time zone.
  std::optional<int64_t> NextRun(int64_t nowUnixMs, const date::time_zone* zone = nullptr) const;

  static const char* ModeName(Modes mode);

  bool operator==(const MacroSchedule&) const = default;
};

struct Macro {
  // JSON key texts shared with the run history.
  static constexpr const char* IdKey = "Id";
  static constexpr const char* NameKey = "Name";

  std::string Id;
  std::string Name;
  std::vector<MacroStep> Steps;
  int32_t ScreenWidth = 0;   // remote screen when recorded; 0 = unknown
  int32_t ScreenHeight = 0;
  float Speed = 1;           // 0..8
  int64_t StepGapMs = 0;     // 0..60000; 0 = recorded pauses
  int32_t Repeat = 1;        // 0..9999; 0 = until stopped
  int64_t RepeatPauseMs = 500;  // 0..60000
  std::string FromHost;      // title of the host copied from, until the first confirmed run
  bool OnBar = false;
  int64_t JitterMs = 0;      // 0..5000
  int32_t JitterPx = 0;      // 0..100
  std::optional<MacroSchedule> Schedule;
  std::string ChainId;       // macro of the same host played after this one
  int64_t ChainDelayMs = 1000;  // 0..60000

  // A new random identity (GUID text, lower case, with hyphens).
  static std::string NewId();
  const MacroSchedule& ScheduleOrNone() const { return Schedule ? *Schedule : MacroSchedule::None(); }
  // Before a run on a screen of width x height: 1 when copied from another host, 2 when the
  // macro has pointer steps and the screen's shape differs by more than 3 %, else 0.
  int32_t CheckScreen(int32_t width, int32_t height) const;
  // The pause before step `index`, in ms (0 for an index out of range).
  int64_t DelayBefore(int32_t index) const;
  // Sum of DelayBefore over all steps.
  int64_t TotalMs() const;

  nlohmann::ordered_json ToJson() const;
  // Throws MacroFormatError when a text member (or a step's) holds another JSON type.
  static Macro FromJson(const nlohmann::ordered_json& o);

  bool operator==(const Macro&) const = default;
};

// Parses an enumeration member name (exact case) or the decimal text of a defined value.
// Shared by the readers of the macro and run-history forms.
std::optional<int32_t> ParseMacroEnum(std::string_view text, const char* const* names, int32_t count);

}  // namespace Pylonar::Macros
