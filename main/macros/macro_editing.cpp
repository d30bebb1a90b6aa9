#include "main/macros/macro_editing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/json_fields.h"

namespace Pylonar::Macros {

using Kinds = MacroStep::Kinds;

MacroEditing::MacroEditing(Macro initial) : Working(initial), initial_(std::move(initial)) {
  steps_ = initial_.Steps;
  rows_ = MacroEdit::Analyze(steps_);
}

void MacroEditing::Select(int32_t row) {
  int32_t n = static_cast<int32_t>(rows_.size());
  selected_ = row < 0 || n == 0 ? -1 : std::min(row, n - 1);
}

void MacroEditing::SetSteps(std::vector<MacroStep> steps, int32_t selected) {
  steps_ = std::move(steps);
  rows_ = MacroEdit::Analyze(steps_);
  stepsChanged_ = true;
  Select(selected);
}

void MacroEditing::ApplyPages() {
  if (OptionsApply) Working = OptionsApply(Working);
  if (TimingApply) Working = TimingApply(Working);
}

Macro MacroEditing::Result() const {
  Macro m = Working;
  if (OptionsApply) m = OptionsApply(m);
  if (TimingApply) m = TimingApply(m);
  m.Steps = steps_;
  return m;
}

bool MacroEditing::HasChanges() const {
  if (stepsChanged_) return true;
  Macro m = Result();
  m.Steps = initial_.Steps;
  return !(m == initial_);
}

std::optional<Macro> MacroEditing::SaveResult(int64_t nowMs) const {
  Macro m = Result();
  if (m.Schedule != initial_.Schedule && m.Schedule) m.Schedule->SinceMs = nowMs;
  if (!stepsChanged_) {
    Macro same = m;
    same.Steps = initial_.Steps;
    if (same == initial_) return std::nullopt;
  }
  return m;
}

bool MacroEditing::Do(RowOp op) {
  int32_t n = static_cast<int32_t>(rows_.size());
  int32_t s = selected_;
  if (s < 0 || s >= n) return false;
  const MacroRow row = rows_[s];
  switch (op) {
    case RowOp::Up:
      if (s == 0) return false;
      SetSteps(MacroEdit::MoveRowDown(steps_, rows_, s - 1), s - 1);
      return true;
    case RowOp::Down:
      if (s >= n - 1) return false;
      SetSteps(MacroEdit::MoveRowDown(steps_, rows_, s), s + 1);
      return true;
    case RowOp::Duplicate:
      SetSteps(MacroEdit::DuplicateRow(steps_, row), s + 1);
      return true;
    case RowOp::Skip:
      SetSteps(MacroEdit::SetRowDisabled(steps_, row, !MacroEdit::RowDisabled(steps_, row)), s);
      return true;
    case RowOp::Delete:
      SetSteps(MacroEdit::RemoveRow(steps_, row), -1);
      return true;
  }
  return false;
}

void MacroEditing::Insert(const std::vector<MacroStep>& added) {
  if (added.empty()) return;
  int32_t p = selected_ >= 0 ? selected_ : static_cast<int32_t>(rows_.size());
  auto next = MacroEdit::InsertAfterRow(steps_, rows_, p, added);
  int32_t rowsAfter = static_cast<int32_t>(MacroEdit::Analyze(next).size());
  SetSteps(std::move(next), std::min(rowsAfter - 1, p + 1));
}

bool MacroEditing::IsWaitRow(int32_t row) const {
  if (row < 0 || row >= static_cast<int32_t>(rows_.size()) || rows_[row].Main < 0) return false;
  Kinds k = steps_[rows_[row].Main].Kind;
  return k == Kinds::WAIT || k == Kinds::WAIT_SCREEN;
}

bool MacroEditing::IsEditableRow(int32_t row) const {
  if (row < 0 || row >= static_cast<int32_t>(rows_.size()) || rows_[row].Main < 0) return false;
  Kinds k = steps_[rows_[row].Main].Kind;
  return k == Kinds::CLICK_TEXT || k == Kinds::UI_CLICK || MacroEdit::IsClickInPlace(steps_, rows_[row]);
}

void MacroEditing::ReplaceStep(int32_t index, const MacroStep& step) {
  if (index < 0 || index >= static_cast<int32_t>(steps_.size())) return;
  auto next = steps_;
  next[index] = step;
  SetSteps(std::move(next), selected_);
}

void MacroEditing::SetRowDelay(int32_t row, int64_t ms, std::optional<std::optional<std::string>> area) {
  if (row < 0 || row >= static_cast<int32_t>(rows_.size())) return;
  bool wait = IsWaitRow(row);
  auto next = MacroEdit::SetRowDelay(steps_, rows_[row], std::clamp<int64_t>(ms, 0, 60000));
  if (wait && area) {
    MacroStep& main = next[rows_[row].Main];
    if (*area) {
      main.Kind = Kinds::WAIT_SCREEN;
      main.Text = **area;
    } else {
      main.Kind = Kinds::WAIT;
      main.Text.clear();
    }
  }
  SetSteps(std::move(next), row);
}

void MacroEditing::DropMoves() { SetSteps(MacroEdit::DropMoves(steps_), -1); }

// ---- MacroGeometry ----

std::pair<int32_t, int32_t> MacroGeometry::ClickScreen(const Macro& macro,
                                                       std::optional<std::pair<int32_t, int32_t>> frame) {
  if (macro.ScreenWidth > 0) return {macro.ScreenWidth, macro.ScreenHeight};
  if (frame) return *frame;
  return {1920, 1080};
}

int32_t MacroGeometry::ClampAxis(int64_t v, int32_t size) {
  if (size < 2) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, size - 1));
}

namespace {
int64_t Trunc(double v) {
  if (!(v < static_cast<double>(std::numeric_limits<int32_t>::max()))) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int64_t>(std::trunc(v));
}
}  // namespace

std::string MacroGeometry::RegionText(int64_t x, int64_t y, int64_t w, int64_t h) {
  return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," + std::to_string(h);
}

std::optional<std::string> MacroGeometry::PickedRegion(double x, double y, double w, double h, int32_t fw, int32_t fh,
                                                       int32_t sw, int32_t sh) {
  if (w < 4 || h < 4 || fw <= 0 || fh <= 0) return std::nullopt;
  double rx = sw >= 1 ? static_cast<double>(sw) / fw : 1, ry = sh >= 1 ? static_cast<double>(sh) / fh : 1;
  return RegionText(Trunc(x * rx), Trunc(y * ry), std::max<int64_t>(1, Trunc(w * rx)), std::max<int64_t>(1, Trunc(h * ry)));
}

std::optional<std::array<double, 4>> MacroGeometry::ShownRegion(const std::string& regionText, int32_t fw, int32_t fh,
                                                                 int32_t sw, int32_t sh) {
  MacroStep probe(Kinds::WAIT_SCREEN, 0, 0, 0, regionText, 0, false);
  auto r = probe.Region();
  if (!r || fw <= 0 || fh <= 0) return std::nullopt;
  double rx = sw >= 1 ? static_cast<double>(sw) / fw : 1, ry = sh >= 1 ? static_cast<double>(sh) / fh : 1;
  return std::array<double, 4>{r->X / rx, r->Y / ry, r->W / rx, r->H / ry};
}

std::optional<std::string> MacroGeometry::OverlayRegion(double sx, double sy, double sw, double sh, double ox,
                                                        double oy, double k) {
  if (sw < 6 || sh < 6 || k <= 0) return std::nullopt;
  return RegionText(Trunc((sx - ox) / k), Trunc((sy - oy) / k), std::max<int64_t>(1, Trunc(sw / k)),
                    std::max<int64_t>(1, Trunc(sh / k)));
}

// ---- UiTarget ----

UiTarget UiTarget::Of(const MacroStep& step) {
  auto json = step.TextJson();
  auto text = [&](const char* key) {
    auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return UiTarget{text(PcKey), text(WindowKey), text(NameKey), text(IdKey), text(ClassKey), text(ValueKey)};
}

std::string UiTarget::Json() const {
  nlohmann::ordered_json o;
  o[PcKey] = Pc;
  o[WindowKey] = Window;
  o[NameKey] = Name;
  o[IdKey] = Id;
  o[ClassKey] = Class;
  o[ValueKey] = Value;
  return o.dump();
}

void UiTarget::TakeAnswer(const nlohmann::json& a) {
  namespace Fields = Base::JsonFields;
  Window = Fields::Text(a, WindowKey);
  Name = Fields::Text(a, NameKey);
  auto id = a.find(IdKey);
  Id = id != a.end() && id->is_string() ? id->get<std::string>() : Fields::Text(a, "automationName");
  Class = Fields::Text(a, ClassKey);
}

MacroStep UiTarget::Step(const std::optional<MacroStep>& base, int32_t action, int32_t timeoutS) const {
  MacroStep s = base.value_or(MacroStep(Kinds::UI_CLICK, 0, 0, 0, "", 300, false));
  s.Kind = Kinds::UI_CLICK;
  s.Text = Json();
  s.Arg3 = action;
  s.Arg1 = timeoutS;
  return s;
}

}  // namespace Pylonar::Macros
