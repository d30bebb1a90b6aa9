// Step groups of a macro: the rows of actions that people see and edit (type a text, click a
// place, press a key combination), and the edits the macro windows make on them. The macro
// player uses the same rows to report progress and to draw one pointer offset per row.
//
// Every operation takes step lists and returns new ones; input lists are never changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/macros/macro.h"

namespace Pylonar::Macros {

// One row: steps Start .. End - 1, with Main the index of its action step (-1 when the row has
// none: pointer moves at the end, a lone modifier tap).
struct MacroRow {
  int32_t Start = 0;
  int32_t End = 0;
  int32_t Main = -1;
  bool operator==(const MacroRow&) const = default;
};

struct MacroSummary {
  int32_t Keys = 0;    // presses of keys that are not modifiers
  int32_t Texts = 0;   // TEXT steps
  int32_t Clicks = 0;  // button presses (not wheel), CLICK_TEXT and UI_CLICK steps
  int32_t Wheels = 0;  // wheel steps
  int64_t TotalMs = 0; // raw sum of DelayMs, disabled steps included

  static MacroSummary Of(const std::vector<MacroStep>& steps);
  // "Shift", "Ctrl", "Alt" or "Win" for the modifier codes; none for other codes.
  static std::optional<std::string> ModifierName(int32_t vk);
  static std::string KeyName(int32_t vk);
  static bool IsModifier(int32_t vk);

  bool operator==(const MacroSummary&) const = default;
};

class MacroEdit {
 public:
  using Steps = std::vector<MacroStep>;

  // A POINTER step whose flags are exactly a plain move.
  static bool IsMove(const MacroStep& step);
  // The step ends a row as its main step.
  static bool IsAction(const MacroStep& step);
  // The rows of `steps`, covering it without gaps or overlaps, in order.
  static std::vector<MacroRow> Analyze(const Steps& steps);

  // The recorded pause before the row's action (Start .. Main, or Start alone).
  static int64_t RowDelay(const Steps& steps, const MacroRow& row);
  // Puts the whole pause (0..60000) on the action step and zeroes the steps before it.
  static Steps SetRowDelay(const Steps& steps, const MacroRow& row, int64_t ms);
  static Steps RemoveRow(const Steps& steps, const MacroRow& row);
  static Steps DuplicateRow(const Steps& steps, const MacroRow& row);
  // Exchanges rows i and i + 1; a copy when i is not such a pair.
  static Steps MoveRowDown(const Steps& steps, const std::vector<MacroRow>& rows, int32_t i);
  // Inserts after row i (at the start when i < 0, at the end when i is past the last row).
  static Steps InsertAfterRow(const Steps& steps, const std::vector<MacroRow>& rows, int32_t i, const Steps& added);
  // Drops free pointer moves (drags are kept), moving their pauses to the next kept step.
  static Steps DropMoves(const Steps& steps);
  // The number of pure pointer moves (POINTER steps whose flags are exactly a move).
  static int32_t CountMoves(const Steps& steps);
  static bool RowDisabled(const Steps& steps, const MacroRow& row);
  static Steps SetRowDisabled(const Steps& steps, const MacroRow& row, bool disabled);
  // The row is a click whose later pointer steps stay at the press position.
  static bool IsClickInPlace(const Steps& steps, const MacroRow& row);
  // Re-aims a click in place to (x, y); any other row gives an unchanged copy.
  static Steps MoveClick(const Steps& steps, const MacroRow& row, int32_t x, int32_t y);
  // Presses of the modifiers, press and release of vk, releases of the modifiers in reverse.
  static Steps KeyCombo(int32_t vk, const std::vector<int32_t>& modifiers, int64_t delay);
  // A button press at (x, y) after `delay`, and its release 60 ms later.
  static Steps Click(int32_t x, int32_t y, bool rightButton, int64_t delay);
};

}  // namespace Pylonar::Macros
