// The macro editor's rules without its windows: the private copy it edits and when a save
// stores anything, the row operations of its Steps page, the click and area arithmetic of its
// step dialogs and the element description of a UI element step.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/macros/macro.h"
#include "main/macros/macro_steps.h"

namespace Pylonar::Macros {

class MacroEditing {
 public:
  using Apply = std::function<Macro(const Macro&)>;

  explicit MacroEditing(Macro initial);

  const Macro& Initial() const { return initial_; }
  Macro Working;
  const std::vector<MacroStep>& Steps() const { return steps_; }
  const std::vector<MacroRow>& Rows() const { return rows_; }
  int32_t Selected() const { return selected_; }
  bool StepsChanged() const { return stepsChanged_; }
  // Sets the selection (kept below the row count; -1 for none).
  void Select(int32_t row);
  // Replaces the step list (a step operation: StepsChanged stays set from here on).
  void SetSteps(std::vector<MacroStep> steps, int32_t selected);

  Apply OptionsApply, TimingApply;
  // Working with the options and timing pages applied (the Steps page shows it).
  void ApplyPages();
  // Options, then timing, applied to Working, with the editor's steps.
  Macro Result() const;
  bool HasChanges() const;
  // What a save stores: none when nothing changed; a changed schedule gets `nowMs` as its start.
  std::optional<Macro> SaveResult(int64_t nowMs) const;

  // Row operations of the Steps page on the selected row; false when there is none to act on.
  enum class RowOp { Up, Down, Duplicate, Skip, Delete };
  bool Do(RowOp op);
  // Inserts steps after the selected row (at the end without a selection), selects the new row.
  void Insert(const std::vector<MacroStep>& added);
  // The row's pause := ms (0..60000); for a wait row, `area` makes it WAIT_SCREEN over that
  // region text and its absence makes it WAIT.
  void SetRowDelay(int32_t row, int64_t ms, std::optional<std::optional<std::string>> area);
  void DropMoves();

  // Row kinds the page asks about.
  bool IsWaitRow(int32_t row) const;
  bool IsEditableRow(int32_t row) const;
  // Replaces one step (an edited main step).
  void ReplaceStep(int32_t index, const MacroStep& step);

 private:
  Macro initial_;
  std::vector<MacroStep> steps_;
  std::vector<MacroRow> rows_;
  int32_t selected_ = -1;
  bool stepsChanged_ = false;
};

// The arithmetic of the step dialogs and area pickers.
struct MacroGeometry {
  // The screen size a click is given in: the macro's, else the frame's, else 1920 x 1080.
  static std::pair<int32_t, int32_t> ClickScreen(const Macro& macro, std::optional<std::pair<int32_t, int32_t>> frame);
  // A typed position clamped to the screen (0 when the size is below 2).
  static int32_t ClampAxis(int64_t v, int32_t size);
  // A region in frame pixels as the region text of a screen of sw x sh (sw or sh 0: frame
  // pixels); none below 4 x 4 frame pixels.
  static std::optional<std::string> PickedRegion(double x, double y, double w, double h, int32_t fw, int32_t fh,
                                                 int32_t sw, int32_t sh);
  // A stored region text back in frame pixels (x, y, w, h); none when it is no region.
  static std::optional<std::array<double, 4>> ShownRegion(const std::string& regionText, int32_t fw, int32_t fh,
                                                           int32_t sw, int32_t sh);
  // The overlay's selection (units of the overlay, image at ox, oy scaled by k) as a region text
  // in frame pixels; none below 6 x 6 units.
  static std::optional<std::string> OverlayRegion(double sx, double sy, double sw, double sh, double ox, double oy,
                                                  double k);
  static std::string RegionText(int64_t x, int64_t y, int64_t w, int64_t h);
};

// The element a UI element step acts on.
struct UiTarget {
  static constexpr const char* PcKey = "pc";
  static constexpr const char* WindowKey = "window";
  static constexpr const char* NameKey = "name";
  static constexpr const char* IdKey = "id";
  static constexpr const char* ClassKey = "class";
  static constexpr const char* ValueKey = "value";

  std::string Pc, Window, Name, Id, Class, Value;

  static UiTarget Of(const MacroStep& step);
  // The JSON text of the step (members in a fixed order).
  std::string Json() const;
  // Fills window, name, id and class from an element-at-point answer (an absent id falls back
  // to the automation name member, then to empty).
  void TakeAnswer(const nlohmann::json& answer);
  // The step: the given one (or a new one) with this element, the action and the time-out.
  MacroStep Step(const std::optional<MacroStep>& base, int32_t action, int32_t timeoutS) const;
};

}  // namespace Pylonar::Macros
