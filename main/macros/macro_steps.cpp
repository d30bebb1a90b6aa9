#include "main/macros/macro_steps.h"

#include <algorithm>

#include <fmt/format.h>

namespace Pylonar::Macros {

using Kinds = MacroStep::Kinds;
using Steps = MacroEdit::Steps;

namespace {

constexpr int64_t MaxPauseMs = 60000;

bool IsPointer(const MacroStep& s) { return s.Kind == Kinds::POINTER; }
bool HasBit(const MacroStep& s, int32_t bit) { return (s.Arg3 & bit) != 0; }

// The row's range clipped to the list, so that a stale row never reads out of bounds.
std::pair<size_t, size_t> Clip(const Steps& steps, const MacroRow& row) {
  size_t n = steps.size();
  size_t a = static_cast<size_t>(std::clamp<int64_t>(row.Start, 0, static_cast<int64_t>(n)));
  size_t b = static_cast<size_t>(std::clamp<int64_t>(row.End, 0, static_cast<int64_t>(n)));
  return {a, std::max(a, b)};
}

bool ValidIndex(const Steps& steps, int32_t i) { return i >= 0 && static_cast<size_t>(i) < steps.size(); }

}  // namespace

// ---- MacroSummary ----

bool MacroSummary::IsModifier(int32_t vk) { return ModifierName(vk).has_value(); }

std::optional<std::string> MacroSummary::ModifierName(int32_t vk) {
  switch (vk) {
    case 16: case 160: case 161: return std::string("Shift");
    case 17: case 162: case 163: return std::string("Ctrl");
    case 18: case 164: case 165: return std::string("Alt");
    case 91: case 92: return std::string("Win");
    default: return std::nullopt;
  }
}

std::string MacroSummary::KeyName(int32_t vk) {
  if (auto m = ModifierName(vk)) return *m;
  switch (vk) {
    case 8: return "Backspace";
    case 9: return "Tab";
    case 13: return "Enter";
    case 20: return "Caps Lock";
    case 27: return "Esc";
    case 32: return "Space";
    case 33: return "Page Up";
    case 34: return "Page Down";
    case 35: return "End";
    case 36: return "Home";
    case 37: return "Left";
    case 38: return "Up";
    case 39: return "Right";
    case 40: return "Down";
    case 44: return "Print Screen";
    case 45: return "Insert";
    case 46: return "Delete";
    case 93: return "Menu";
    default: break;
  }
  if ((vk >= 48 && vk <= 57) || (vk >= 65 && vk <= 90)) return std::string(1, static_cast<char>(vk));
  if (vk >= 112 && vk <= 135) return "F" + std::to_string(vk - 111);
  return fmt::format("Key 0x{:02X}", static_cast<uint32_t>(vk));
}

MacroSummary MacroSummary::Of(const std::vector<MacroStep>& steps) {
  MacroSummary m;
  for (const auto& s : steps) {
    switch (s.Kind) {
      case Kinds::KEY:
        if (s.Arg2 == 1 && !IsModifier(s.Arg1)) ++m.Keys;
        break;
      case Kinds::TEXT:
        ++m.Texts;
        break;
      case Kinds::POINTER:
        if (HasBit(s, MacroStep::PtrWheel)) ++m.Wheels;
        else if (HasBit(s, MacroStep::PtrDown)) ++m.Clicks;
        break;
      case Kinds::CLICK_TEXT:
      case Kinds::UI_CLICK:
        ++m.Clicks;
        break;
      default:
        break;
    }
    if (__builtin_add_overflow(m.TotalMs, s.DelayMs, &m.TotalMs)) m.TotalMs = s.DelayMs > 0 ? INT64_MAX : INT64_MIN;
  }
  return m;
}

// ---- MacroEdit ----

bool MacroEdit::IsMove(const MacroStep& s) { return IsPointer(s) && s.Arg3 == MacroStep::PtrMove; }

bool MacroEdit::IsAction(const MacroStep& s) {
  switch (s.Kind) {
    case Kinds::KEY: return s.Arg2 == 1 && !MacroSummary::IsModifier(s.Arg1);
    case Kinds::TEXT:
    case Kinds::WAIT:
    case Kinds::WAIT_SCREEN:
    case Kinds::CLICK_TEXT:
    case Kinds::UI_CLICK: return true;
    case Kinds::POINTER:
    default: return HasBit(s, MacroStep::PtrWheel) || HasBit(s, MacroStep::PtrDown);
  }
}

std::vector<MacroRow> MacroEdit::Analyze(const Steps& steps) {
  std::vector<MacroRow> rows;
  int32_t pending = -1;
  bool held = false;
  const auto n = static_cast<int32_t>(steps.size());
  for (int32_t i = 0; i < n; ++i) {
    const MacroStep& s = steps[static_cast<size_t>(i)];
    if (IsAction(s)) {
      rows.push_back(MacroRow{pending >= 0 ? pending : i, i + 1, i});
      pending = -1;
      if (IsPointer(s) && HasBit(s, MacroStep::PtrDown)) held = true;
      continue;
    }
    bool attaches;
    if (s.Kind == Kinds::KEY) attaches = s.Arg2 == 0;
    else if (IsPointer(s)) attaches = !IsMove(s) || held;
    else attaches = false;
    if (attaches) {
      if (s.Kind == Kinds::KEY && pending >= 0) {
        bool tapped = false;
        for (int32_t j = pending; j < i; ++j) {
          const MacroStep& p = steps[static_cast<size_t>(j)];
          if (p.Kind == Kinds::KEY && p.Arg2 == 1 && p.Arg1 == s.Arg1) tapped = true;
        }
        if (tapped) {
          rows.push_back(MacroRow{pending, i + 1, -1});
          pending = -1;
          continue;
        }
      }
      if (!rows.empty()) {
        if (IsPointer(s) && !IsMove(s)) held = false;
        rows.back().End = i + 1;
        pending = -1;
        continue;
      }
    }
    if (pending < 0) pending = i;
  }
  if (pending >= 0) rows.push_back(MacroRow{pending, n, -1});
  return rows;
}

int64_t MacroEdit::RowDelay(const Steps& steps, const MacroRow& row) {
  int32_t last = row.Main >= 0 ? row.Main : row.Start;
  int64_t sum = 0;
  for (int32_t i = std::max(row.Start, 0); i <= last && ValidIndex(steps, i); ++i) {
    int64_t d = steps[static_cast<size_t>(i)].DelayMs;
    if (__builtin_add_overflow(sum, d, &sum)) sum = d > 0 ? INT64_MAX : INT64_MIN;
  }
  return sum;
}

Steps MacroEdit::SetRowDelay(const Steps& steps, const MacroRow& row, int64_t ms) {
  Steps out = steps;
  ms = std::clamp<int64_t>(ms, 0, MaxPauseMs);
  int32_t t = row.Main >= 0 ? row.Main : row.Start;
  if (!ValidIndex(out, t)) return out;
  for (int32_t i = std::max(row.Start, 0); i < t; ++i) out[static_cast<size_t>(i)].DelayMs = 0;
  out[static_cast<size_t>(t)].DelayMs = ms;
  return out;
}

Steps MacroEdit::RemoveRow(const Steps& steps, const MacroRow& row) {
  auto [a, b] = Clip(steps, row);
  Steps out;
  out.reserve(steps.size() - (b - a));
  out.insert(out.end(), steps.begin(), steps.begin() + static_cast<ptrdiff_t>(a));
  out.insert(out.end(), steps.begin() + static_cast<ptrdiff_t>(b), steps.end());
  return out;
}

Steps MacroEdit::DuplicateRow(const Steps& steps, const MacroRow& row) {
  auto [a, b] = Clip(steps, row);
  Steps out;
  out.reserve(steps.size() + (b - a));
  out.insert(out.end(), steps.begin(), steps.begin() + static_cast<ptrdiff_t>(b));
  out.insert(out.end(), steps.begin() + static_cast<ptrdiff_t>(a), steps.begin() + static_cast<ptrdiff_t>(b));
  out.insert(out.end(), steps.begin() + static_cast<ptrdiff_t>(b), steps.end());
  return out;
}

Steps MacroEdit::MoveRowDown(const Steps& steps, const std::vector<MacroRow>& rows, int32_t i) {
  if (i < 0 || static_cast<size_t>(i) + 1 >= rows.size()) return steps;
  auto [ra, rb] = Clip(steps, rows[static_cast<size_t>(i)]);
  auto [na, nb] = Clip(steps, rows[static_cast<size_t>(i) + 1]);
  if (rb > na) return steps;  // rows that do not follow each other: leave the list alone
  auto at = [&](size_t k) { return steps.begin() + static_cast<ptrdiff_t>(k); };
  Steps out;
  out.reserve(steps.size());
  out.insert(out.end(), steps.begin(), at(ra));
  out.insert(out.end(), at(na), at(nb));
  out.insert(out.end(), at(rb), at(na));  // nothing for rows produced by Analyze
  out.insert(out.end(), at(ra), at(rb));
  out.insert(out.end(), at(nb), steps.end());
  return out;
}

Steps MacroEdit::InsertAfterRow(const Steps& steps, const std::vector<MacroRow>& rows, int32_t i, const Steps& added) {
  size_t place;
  if (i < 0) place = 0;
  else if (static_cast<size_t>(i) < rows.size()) place = Clip(steps, rows[static_cast<size_t>(i)]).second;
  else place = steps.size();
  Steps out;
  out.reserve(steps.size() + added.size());
  out.insert(out.end(), steps.begin(), steps.begin() + static_cast<ptrdiff_t>(place));
  out.insert(out.end(), added.begin(), added.end());
  out.insert(out.end(), steps.begin() + static_cast<ptrdiff_t>(place), steps.end());
  return out;
}

Steps MacroEdit::DropMoves(const Steps& steps) {
  Steps out;
  bool held = false;
  int64_t pause = 0;
  for (const auto& s : steps) {
    if (IsPointer(s) && !HasBit(s, MacroStep::PtrWheel)) {
      if (HasBit(s, MacroStep::PtrDown)) held = true;
      else if (!IsMove(s)) held = false;
    }
    if (!IsMove(s) || held) {
      MacroStep kept = s;
      int64_t sum;
      if (__builtin_add_overflow(pause, s.DelayMs, &sum)) sum = MaxPauseMs;
      kept.DelayMs = std::min<int64_t>(sum, MaxPauseMs);
      out.push_back(std::move(kept));
      pause = 0;
    } else {
      if (__builtin_add_overflow(pause, s.DelayMs, &pause)) pause = MaxPauseMs;
    }
  }
  return out;
}


bool MacroEdit::RowDisabled(const Steps& steps, const MacroRow& row) {
  int32_t t = row.Main >= 0 ? row.Main : row.Start;
  return ValidIndex(steps, t) && steps[static_cast<size_t>(t)].Disabled;
}

Steps MacroEdit::SetRowDisabled(const Steps& steps, const MacroRow& row, bool disabled) {
  Steps out = steps;
  auto [a, b] = Clip(out, row);
  for (size_t i = a; i < b; ++i) out[i].Disabled = disabled;
  return out;
}

bool MacroEdit::IsClickInPlace(const Steps& steps, const MacroRow& row) {
  if (!ValidIndex(steps, row.Main)) return false;
  const MacroStep& m = steps[static_cast<size_t>(row.Main)];
  if (!IsPointer(m) || !HasBit(m, MacroStep::PtrDown)) return false;
  auto [a, b] = Clip(steps, row);
  (void)a;
  for (size_t i = static_cast<size_t>(row.Main) + 1; i < b; ++i) {
    const MacroStep& s = steps[i];
    if (IsPointer(s) && (s.Arg1 != m.Arg1 || s.Arg2 != m.Arg2)) return false;
  }
  return true;
}

Steps MacroEdit::MoveClick(const Steps& steps, const MacroRow& row, int32_t x, int32_t y) {
  Steps out = steps;
  if (!IsClickInPlace(steps, row)) return out;
  auto [a, b] = Clip(out, row);
  for (size_t i = a; i < b; ++i) {
    if (IsPointer(out[i])) {
      out[i].Arg1 = x;
      out[i].Arg2 = y;
    }
  }
  return out;
}

int32_t MacroEdit::CountMoves(const Steps& steps) {
  return static_cast<int32_t>(std::count_if(steps.begin(), steps.end(), [](const MacroStep& s) { return IsMove(s); }));
}

Steps MacroEdit::KeyCombo(int32_t vk, const std::vector<int32_t>& modifiers, int64_t delay) {
  Steps out;
  for (size_t i = 0; i < modifiers.size(); ++i) out.emplace_back(Kinds::KEY, modifiers[i], 1, 0, "", i == 0 ? delay : 0, false);
  out.emplace_back(Kinds::KEY, vk, 1, 0, "", modifiers.empty() ? delay : 30, false);
  out.emplace_back(Kinds::KEY, vk, 0, 0, "", 50, false);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) out.emplace_back(Kinds::KEY, *it, 0, 0, "", 0, false);
  return out;
}

Steps MacroEdit::Click(int32_t x, int32_t y, bool rightButton, int64_t delay) {
  int32_t button = rightButton ? MacroStep::PtrButton2 : MacroStep::PtrButton1;
  return Steps{MacroStep(Kinds::POINTER, x, y, MacroStep::PtrDown | button, "", delay, false),
               MacroStep(Kinds::POINTER, x, y, button, "", 60, false)};
}

}  // namespace Pylonar::Macros
