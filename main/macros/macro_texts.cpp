#include "main/macros/macro_texts.h"

#include <algorithm>

#include <date/date.h>
#include <fmt/format.h>

#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/local_time.h"

namespace Pylonar::Macros {

using Base::Lang;
using Base::LangCount;
using Kinds = MacroStep::Kinds;
using Vias = MacroLog::Vias;
using Results = MacroLog::Results;

namespace {

bool Has(const MacroStep& s, int32_t bit) { return (s.Arg3 & bit) != 0; }

bool Contains(const std::vector<int32_t>& set, int32_t vk) { return std::find(set.begin(), set.end(), vk) != set.end(); }

std::string Join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

std::string MacroTexts::Cut(const std::string& text, size_t n) {
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    i = std::min(text.size(), i + len);
    ++count;
  }
  return text.substr(0, i);
}

std::string MacroTexts::Seconds(int64_t ms) {
  bool negative = ms < 0;
  uint64_t a = negative ? 0 - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
  std::string out = std::to_string(a / 1000);
  if (uint64_t frac = a % 1000) {
    std::string f = fmt::format("{:03}", frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return negative ? "-" + out : out;
}

std::string MacroTexts::SecondsText(int64_t ms) { return Lang::TrFormat("{0}초", Seconds(ms)); }

std::string MacroTexts::SummaryText(const std::vector<MacroStep>& steps) {
  MacroSummary s = MacroSummary::Of(steps);
  std::vector<std::string> parts;
  if (s.Keys > 0) parts.push_back(LangCount::Tr("키 {0}번", s.Keys));
  if (s.Texts > 0) parts.push_back(LangCount::Tr("입력 {0}개", s.Texts));
  if (s.Clicks > 0) parts.push_back(LangCount::Tr("클릭 {0}번", s.Clicks));
  if (s.Wheels > 0) parts.push_back(LangCount::Tr("휠 {0}번", s.Wheels));
  if (parts.empty()) parts.push_back(Lang::Tr("입력 없음"));
  int64_t seconds = std::max<int64_t>(1, (s.TotalMs + 500) / 1000);
  parts.push_back(LangCount::Tr("약 {0}초", seconds));
  return Join(parts, Separator);
}

std::vector<std::vector<int32_t>> MacroTexts::HeldModifiers(const std::vector<MacroStep>& steps) {
  std::vector<std::vector<int32_t>> out;
  out.reserve(steps.size());
  std::vector<int32_t> held;
  for (const auto& s : steps) {
    bool modifier = s.Kind == Kinds::KEY && MacroSummary::IsModifier(s.Arg1);
    if (modifier && s.Arg2 == 1 && !Contains(held, s.Arg1)) held.push_back(s.Arg1);
    out.push_back(held);
    if (modifier && s.Arg2 == 0) held.erase(std::remove(held.begin(), held.end(), s.Arg1), held.end());
  }
  return out;
}

std::optional<std::string> MacroTexts::StepCaption(const MacroStep& step, const std::vector<int32_t>& held) {
  switch (step.Kind) {
    case Kinds::KEY: {
      if (step.Arg2 != 1 || MacroSummary::IsModifier(step.Arg1)) return std::nullopt;
      std::vector<std::string> names;
      for (int32_t m : held)
        if (m != step.Arg1)
          if (auto n = MacroSummary::ModifierName(m)) names.push_back(*n);
      names.push_back(MacroSummary::KeyName(step.Arg1));
      return Join(names, KeySeparator);
    }
    case Kinds::TEXT:
      // Recorded keys stay sealed: the remote desktop may have had a password field in focus.
      if (step.SealedKeys()) return Lang::Tr("녹화한 키 입력 (가림)");
      return step.Arg3 == 1 ? Lang::TrFormat("지우고 입력: {0}", Cut(step.Text, CaptionChars))
                            : Lang::TrFormat("입력: {0}", Cut(step.Text, CaptionChars));
    case Kinds::POINTER:
      if (Has(step, MacroStep::PtrWheel))
        return Has(step, 0x0100) ? Lang::Tr("휠 아래로") : Lang::Tr("휠 위로");
      if (Has(step, MacroStep::PtrDown))
        return Has(step, MacroStep::PtrButton2) ? Lang::TrFormat("오른쪽 클릭 ({0}, {1})", step.Arg1, step.Arg2)
                                                 : Lang::TrFormat("클릭 ({0}, {1})", step.Arg1, step.Arg2);
      return std::nullopt;
    case Kinds::WAIT:
      return Lang::TrFormat("기다리기 {0}", SecondsText(step.DelayMs));
    case Kinds::WAIT_SCREEN: {
      std::string out = Lang::TrFormat("화면이 바뀔 때까지 최대 {0}", SecondsText(step.DelayMs));
      if (step.Region()) out += Lang::Tr(" (영역)");
      return out;
    }
    case Kinds::CLICK_TEXT: {
      std::string head = Cut(step.HeadText(), CaptionChars);
      std::string out = step.Arg3 == 1 ? Lang::TrFormat("글자 찾아 오른쪽 클릭: {0}", head)
                                       : Lang::TrFormat("글자 찾아 클릭: {0}", head);
      if (step.TailRegion()) out += Lang::Tr(" (영역)");
      return out;
    }
    case Kinds::UI_CLICK:
      return UiClickCaption(step);
  }
  return std::nullopt;
}

std::string MacroTexts::UiClickCaption(const MacroStep& step) {
  auto json = step.TextJson();
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  std::string name = text("name").value_or("");
  if (name.empty()) name = text("id").value_or("");
  name = Cut(name, CaptionChars);
  if (step.Arg3 == 1) return Lang::TrFormat("UI 요소 값 넣기: {0}", name);
  if (step.Arg3 == 2) return Lang::TrFormat("UI 요소 전환: {0}", name);
  return Lang::TrFormat("UI 요소 누르기: {0}", name);
}

std::vector<std::string> MacroTexts::RowCaptions(const std::vector<MacroStep>& steps, const std::vector<MacroRow>& rows) {
  auto held = HeldModifiers(steps);
  std::vector<std::string> out;
  out.reserve(rows.size());
  const int32_t n = static_cast<int32_t>(steps.size());
  for (const MacroRow& row : rows) {
    int32_t a = std::clamp(row.Start, 0, n), b = std::clamp(row.End, a, n);
    std::optional<std::string> caption;
    if (row.Main < 0 || row.Main >= n) {
      bool allPointer = b > a && std::all_of(steps.begin() + a, steps.begin() + b,
                                             [](const MacroStep& s) { return s.Kind == Kinds::POINTER; });
      if (allPointer) {
        caption = Lang::TrFormat("이동 ({0}, {1})", steps[b - 1].Arg1, steps[b - 1].Arg2);
      } else {
        std::vector<std::string> names;
        for (int32_t i = a; i < b; ++i)
          if (steps[i].Kind == Kinds::KEY && steps[i].Arg2 == 1 && steps[i].Arg3 == 0)
            names.push_back(MacroSummary::KeyName(steps[i].Arg1));
        if (!names.empty()) caption = Join(names, KeySeparator);
      }
    } else {
      const MacroStep& main = steps[row.Main];
      std::optional<std::pair<int32_t, int32_t>> dragTo;
      if (main.Kind == Kinds::POINTER && Has(main, MacroStep::PtrDown))
        for (int32_t i = row.Main + 1; i < b && !dragTo; ++i)
          if (steps[i].Kind == Kinds::POINTER && (steps[i].Arg1 != main.Arg1 || steps[i].Arg2 != main.Arg2))
            dragTo = std::make_pair(steps[i].Arg1, steps[i].Arg2);
      if (dragTo)
        caption = Lang::TrFormat("끌기 ({0}, {1}) → ({2}, {3})", main.Arg1, main.Arg2, dragTo->first, dragTo->second);
      else if (MacroEdit::IsClickInPlace(steps, row))
        caption = Has(main, MacroStep::PtrButton2) ? Lang::Tr("오른쪽 클릭") : Lang::Tr("클릭");
      else
        caption = StepCaption(main, held[row.Main]);
    }
    out.push_back(caption.value_or(PlaceholderCaption));
  }
  return out;
}

std::string MacroTexts::RowGlyph(const std::vector<MacroStep>& steps, const MacroRow& row) {
  const int32_t n = static_cast<int32_t>(steps.size());
  if (row.Main < 0 || row.Main >= n) {
    bool pointer = row.Start >= 0 && row.Start < n && steps[row.Start].Kind == Kinds::POINTER;
    return pointer ? MacroGlyphs::Mouse : MacroGlyphs::Keyboard;
  }
  const MacroStep& s = steps[row.Main];
  switch (s.Kind) {
    case Kinds::KEY: return MacroGlyphs::Keyboard;
    case Kinds::TEXT: return MacroGlyphs::Text;
    case Kinds::WAIT:
    case Kinds::WAIT_SCREEN: return MacroGlyphs::Wait;
    case Kinds::CLICK_TEXT: return MacroGlyphs::ClickText;
    case Kinds::UI_CLICK: return MacroGlyphs::UiElement;
    default: return Has(s, MacroStep::PtrWheel) ? MacroGlyphs::Wheel : MacroGlyphs::Mouse;
  }
}

std::string MacroTexts::ClockText(int32_t minuteOfDay) {
  return fmt::format("{:02}:{:02}", minuteOfDay / 60, minuteOfDay % 60);
}

std::vector<std::string> MacroTexts::DayNames() {
  return {Lang::Tr("월"), Lang::Tr("화"), Lang::Tr("수"), Lang::Tr("목"),
          Lang::Tr("금"), Lang::Tr("토"), Lang::Tr("일")};
}

std::string MacroTexts::WhenText(int64_t unixMs, int64_t nowMs) {
  auto local = date::floor<std::chrono::minutes>(Base::ToLocal(unixMs));
  auto today = date::floor<date::days>(Base::ToLocal(nowMs));
  if (date::floor<date::days>(local) == today) return date::format("%H:%M", local);
  return date::format("%Y-%m-%d %H:%M", local);
}

std::optional<std::string> MacroTexts::ScheduleText(const MacroSchedule& s, int64_t nowMs) {
  int32_t minute = std::clamp(s.AtMinute, 0, 1439);
  switch (s.Mode) {
    case MacroSchedule::Modes::AT: {
      if (s.Days != 0 && (s.Days & 127) != 127) {
        auto names = DayNames();
        std::vector<std::string> days;
        for (int i = 0; i < 7; ++i)
          if ((s.Days >> i) & 1) days.push_back(names[i]);
        return Join(days, ", ") + Separator + ClockText(minute);
      }
      return Lang::TrFormat("매일 {0}", ClockText(minute));
    }
    case MacroSchedule::Modes::AFTER:
      return Lang::TrFormat("한 번: {0}", WhenText(s.SinceMs + static_cast<int64_t>(s.EveryMinutes) * 60000, nowMs));
    case MacroSchedule::Modes::EVERY:
      return LangCount::Tr("{0}분마다", s.EveryMinutes);
    default:
      return std::nullopt;
  }
}

std::string MacroTexts::SpeedText(float speed) {
  if (speed <= 0) return Lang::Tr("쉬지 않고");
  return "\u00D7" + Lang::Format("{0:0.##}", {Lang::Arg(static_cast<double>(speed))});
}

std::string MacroTexts::RepeatText(int32_t repeat) {
  if (repeat == 0) return Lang::Tr("멈출 때까지");
  return LangCount::Tr("{0}번", repeat);
}

std::string MacroTexts::DelayText(int64_t ms) { return ms == 0 ? Lang::Tr("녹화한 간격") : SecondsText(ms); }

std::string MacroTexts::ViaText(Vias via) {
  switch (via) {
    case Vias::SCHEDULE: return Lang::Tr("예약");
    case Vias::CHAIN: return Lang::Tr("이어 실행");
    case Vias::GESTURE: return Lang::Tr("제스처");
    case Vias::DECK: return Lang::Tr("버튼 패널");
    case Vias::BAR: return Lang::Tr("고정됨");
    default: return Lang::Tr("직접 실행");
  }
}

std::pair<std::string, MacroTone> MacroTexts::ResultBadge(Results result) {
  switch (result) {
    case Results::DONE: return {Lang::Tr("완료"), MacroTone::Accent};
    case Results::DISCONNECTED: return {Lang::Tr("연결 끊김"), MacroTone::Danger};
    case Results::SKIPPED: return {Lang::Tr("건너뜀"), MacroTone::Warning};
    case Results::NOT_FOUND: return {Lang::Tr("찾지 못함"), MacroTone::Danger};
    default: return {Lang::Tr("멈춤"), MacroTone::Secondary};
  }
}

std::vector<MacroChip> MacroTexts::DetailChips(const Macro& m, const std::vector<Macro>& hostMacros, int64_t nowMs) {
  std::vector<MacroChip> out;
  if (auto s = ScheduleText(m.ScheduleOrNone(), nowMs)) out.push_back({MacroGlyphs::Clock, *s});
  if (!m.ChainId.empty())
    for (const auto& other : hostMacros)
      if (other.Id == m.ChainId && other.Id != m.Id) {
        out.push_back({MacroGlyphs::Chain, other.Name});
        break;
      }
  if (m.Repeat > 1) out.push_back({"", Lang::Tr("반복") + Separator + RepeatText(m.Repeat)});
  else if (m.Repeat == 0) out.push_back({"", RepeatText(0)});
  if (m.Speed != 1.0f) {
    if (m.Speed <= 0) out.push_back({"", Lang::Tr("속도") + Separator + SpeedText(m.Speed)});
    else out.push_back({"", SpeedText(m.Speed)});
  }
  if (m.StepGapMs > 0) out.push_back({"", Lang::Tr("단계 간격") + Separator + SecondsText(m.StepGapMs)});
  if (m.OnBar) out.push_back({"", ViaText(Vias::BAR)});
  if (!m.FromHost.empty()) out.push_back({"", Lang::TrFormat("{0}에서 복사함", m.FromHost)});
  return out;
}

std::string MacroTexts::RunStateWord(bool recording, bool playing) {
  if (recording) return Lang::Tr("녹화 중");
  if (playing) return Lang::Tr("실행 중");
  return Lang::Tr("매크로");
}

std::string MacroTexts::RunStatusLine(const PlayerState& p, int64_t nowMs) {
  if (p.Recording) {
    int64_t s = std::max<int64_t>(0, (nowMs - p.RecordingStartMs) / 1000);
    return fmt::format("{}:{:02}", s / 60, s % 60) + Separator + LangCount::Tr("단계 {0}개", p.RecordedRows);
  }
  if (!p.Playing) return "";
  std::string name = p.PlayingName;
  if (Cut(name, StatusNameChars).size() < name.size()) name = Cut(name, StatusNameChars) + "\u2026";
  if (!p.ProgressKnown) return name;
  std::string progress = p.Round < 2 ? Lang::TrFormat("{0}/{1}", p.Row, p.Rows)
                                     : Lang::TrFormat("{0}회째 {1}/{2}", p.Round, p.Row, p.Rows);
  return name + Separator + progress;
}

std::vector<std::string> MacroTexts::NameSuggestions(const std::vector<MacroStep>& steps, int64_t nowMs) {
  std::vector<std::string> raw;
  auto rows = MacroEdit::Analyze(steps);
  auto captions = RowCaptions(steps, rows);
  for (const auto& c : captions)
    if (c != PlaceholderCaption) {
      raw.push_back(rows.size() > 1 ? LangCount::Tr("{1} 외 {0}단계", static_cast<int64_t>(rows.size() - 1), c) : c);
      break;
    }
  MacroSummary s = MacroSummary::Of(steps);
  if (s.Clicks > 0 && s.Keys == 0 && s.Texts == 0) raw.push_back(LangCount::Tr("클릭 {0}번 매크로", s.Clicks));
  auto local = date::floor<std::chrono::minutes>(Base::ToLocal(nowMs));
  raw.push_back(Lang::TrFormat("매크로 {0}", date::format("%Y-%m-%d %H:%M", local)));
  std::vector<std::string> out;
  for (const auto& r : raw) {
    std::string cut = Cut(r, SuggestionChars);
    if (std::find(out.begin(), out.end(), cut) == out.end()) out.push_back(cut);
  }
  return out;
}

}  // namespace Pylonar::Macros
