#include "main/macros/macro.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "main/base/guid.h"
#include "main/macros/macro_json.h"
#include "platform/text.h"

namespace Pylonar::Macros {

using Json = nlohmann::ordered_json;
using namespace MacroJson;
namespace chr = std::chrono;

namespace {

// Step keys.
constexpr const char* KindKey = "Kind";
constexpr const char* Arg1Key = "Arg1";
constexpr const char* Arg2Key = "Arg2";
constexpr const char* Arg3Key = "Arg3";
constexpr const char* TextKey = "Text";
constexpr const char* DelayMsKey = "DelayMs";
constexpr const char* DisabledKey = "Disabled";
// Macro keys (Macro::IdKey and Macro::NameKey besides).
constexpr const char* ScreenWidthKey = "ScreenWidth";
constexpr const char* ScreenHeightKey = "ScreenHeight";
constexpr const char* StepsKey = "Steps";
constexpr const char* SpeedKey = "Speed";
constexpr const char* StepGapMsKey = "StepGapMs";
constexpr const char* RepeatKey = "Repeat";
constexpr const char* RepeatPauseMsKey = "RepeatPauseMs";
constexpr const char* FromHostKey = "FromHost";
constexpr const char* OnBarKey = "OnBar";
constexpr const char* JitterMsKey = "JitterMs";
constexpr const char* JitterPxKey = "JitterPx";
constexpr const char* ScheduleKey = "Schedule";
constexpr const char* ChainIdKey = "ChainId";
constexpr const char* ChainDelayMsKey = "ChainDelayMs";
// Schedule keys.
constexpr const char* ModeKey = "Mode";
constexpr const char* AtMinuteKey = "AtMinute";
constexpr const char* DaysKey = "Days";
constexpr const char* EveryMinutesKey = "EveryMinutes";
constexpr const char* SinceMsKey = "SinceMs";

constexpr const char* KindNames[] = {"KEY", "TEXT", "POINTER", "WAIT", "WAIT_SCREEN", "CLICK_TEXT", "UI_CLICK"};
constexpr const char* ModeNames[] = {"NONE", "AT", "AFTER", "EVERY"};

constexpr int64_t MaxPauseMs = 60000;

std::string_view Trim(std::string_view s) { return Sys::TrimAscii(s); }

// A decimal 32-bit integer with an optional sign, white space around it allowed.
std::optional<int32_t> ParseInt32(std::string_view s) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  int32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<MacroRegion> ReadRegion(std::string_view text) {
  std::vector<int32_t> nums;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (auto v = ParseInt32(piece)) nums.push_back(*v);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (nums.size() != 4 || nums[2] <= 0 || nums[3] <= 0) return std::nullopt;
  return MacroRegion{nums[0], nums[1], nums[2], nums[3]};
}

// Adds without overflow; none when the sum leaves the 64-bit range.
std::optional<int64_t> Add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
std::optional<int64_t> Mul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// The shortest decimal text that reads back as the same float, as a JSON number.
Json FloatJson(float f) {
  if (!std::isfinite(f)) return Json(0.0);
  return Json(std::stod(fmt::format("{}", f)));
}

}  // namespace

std::optional<int32_t> ParseMacroEnum(std::string_view text, const char* const* names, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (text == names[i]) return i;
  }
  std::string_view t = Trim(text);
  if (t.empty() || !(std::isdigit(static_cast<unsigned char>(t.front())) || t.front() == '+' || t.front() == '-')) {
    return std::nullopt;
  }
  auto v = ParseInt32(t);
  if (!v || *v < 0 || *v >= count) return std::nullopt;
  return v;
}

// ---- MacroStep ----

const char* MacroStep::KindName(Kinds kind) {
  auto i = static_cast<int32_t>(kind);
  return i >= 0 && i < 7 ? KindNames[i] : "WAIT";
}

int64_t MacroStep::TimeoutMs() const {
  if (Arg1 <= 0) return 10000;
  if (Arg1 > 60) return 60000;
  return static_cast<int64_t>(Arg1) * 1000;
}

bool MacroStep::SealedKeys() const { return Kind == Kinds::TEXT && std::string_view(Text).starts_with(SealedKeysMark); }

std::string MacroStep::HeadText() const {
  size_t p = Text.find(RegionSeparator);
  return p == std::string::npos ? Text : Text.substr(0, p);
}

std::optional<MacroRegion> MacroStep::TailRegion() const {
  size_t p = Text.find(RegionSeparator);
  if (p == std::string::npos) return std::nullopt;
  return ReadRegion(std::string_view(Text).substr(p + 1));
}

std::string MacroStep::JoinText(std::string_view head, std::optional<std::string_view> tail) {
  std::string out(head);
  if (tail && !tail->empty()) {
    out += RegionSeparator;
    out += *tail;
  }
  return out;
}

std::optional<MacroRegion> MacroStep::Region() const { return ReadRegion(Text); }

Json MacroStep::TextJson() const {
  Json j = Json::parse(Text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Json::object();
  return j;
}

Json MacroStep::ToJson() const {
  Json o = Json::object();
  o[KindKey] = KindName(Kind);
  o[Arg1Key] = Arg1;
  o[Arg2Key] = Arg2;
  o[Arg3Key] = Arg3;
  o[TextKey] = Text;
  o[DelayMsKey] = DelayMs;
  if (Disabled) o[DisabledKey] = true;
  return o;
}

MacroStep MacroStep::FromJson(const Json& o) {
  MacroStep s;
  s.Kind = Kinds::WAIT;
  if (Has(o, KindKey) && !o.at(KindKey).is_null()) {
    const Json& k = o.at(KindKey);
    if (!k.is_string()) throw MacroFormatError("a step's kind is not a text");
    if (auto v = ParseMacroEnum(k.get<std::string>(), KindNames, 7)) s.Kind = static_cast<Kinds>(*v);
  }
  s.Arg1 = Int<int32_t>(o, Arg1Key, 0);
  s.Arg2 = Int<int32_t>(o, Arg2Key, 0);
  s.Arg3 = Int<int32_t>(o, Arg3Key, 0);
  s.Text = MacroJson::Text(o, TextKey);
  s.DelayMs = Int<int64_t>(o, DelayMsKey, 0);
  s.Disabled = Flag(o, DisabledKey);
  return s;
}

// ---- MacroSchedule ----

const MacroSchedule& MacroSchedule::None() {
  static const MacroSchedule none{};
  return none;
}

const char* MacroSchedule::ModeName(Modes mode) {
  auto i = static_cast<int32_t>(mode);
  return i >= 0 && i < 4 ? ModeNames[i] : "NONE";
}

Json MacroSchedule::ToJson() const {
  Json o = Json::object();
  o[ModeKey] = ModeName(Mode);
  o[AtMinuteKey] = AtMinute;
  o[DaysKey] = Days;
  o[EveryMinutesKey] = EveryMinutes;
  o[SinceMsKey] = SinceMs;
  return o;
}

MacroSchedule MacroSchedule::FromJson(const Json& o) {
  MacroSchedule s;
  std::string mode;
  if (Has(o, ModeKey) && !o.at(ModeKey).is_null()) {
    const Json& m = o.at(ModeKey);
    if (!m.is_string()) throw MacroFormatError("a schedule's mode is not a text");
    mode = m.get<std::string>();
  }
  s.Mode = Modes::NONE;
  if (auto v = ParseMacroEnum(mode, ModeNames, 4)) s.Mode = static_cast<Modes>(*v);
  s.AtMinute = Has(o, AtMinuteKey) ? Clamp<int32_t>(Int<int32_t>(o, AtMinuteKey, 0), 0, 1439) : 540;
  s.Days = Int<int32_t>(o, DaysKey, 0) & 0x7F;
  if (Has(o, EveryMinutesKey)) {
    int32_t m = Int<int32_t>(o, EveryMinutesKey, 0);
    s.EveryMinutes = m <= 0 ? 1 : std::min<int32_t>(m, 10080);
  } else {
    s.EveryMinutes = 10;
  }
  s.SinceMs = Int<int64_t>(o, SinceMsKey, 0);
  return s;
}

std::optional<int64_t> MacroSchedule::NextRun(int64_t now, const date::time_zone* zone) const {
  switch (Mode) {
    case Modes::AT: {
      if (zone == nullptr) zone = Base::LocalZone();
      date::local_days today = date::floor<date::days>(Base::ToLocal(now, zone));
      for (int i = 0; i <= 7; ++i) {
        date::local_days d = today + date::days(i);
        unsigned w = (date::weekday(d).c_encoding() + 6) % 7;  // Monday = 0 ... Sunday = 6
        if (Days != 0 && ((Days >> w) & 1) == 0) continue;
        date::local_seconds t = d + chr::minutes(AtMinute);
        date::local_info info = zone->get_info(t);
        if (info.result == date::local_info::nonexistent) {
          t += chr::hours(1);
          info = zone->get_info(t);
        }
        int64_t ms;
        if (info.result == date::local_info::nonexistent) {
          ms = date::floor<chr::milliseconds>(info.first.end).time_since_epoch().count();
        } else {
          // A time the clocks pass twice runs at its first pass (the offset before the change).
          ms = chr::duration_cast<chr::milliseconds>((t - info.first.offset).time_since_epoch()).count();
        }
        if (ms > now) return ms;
      }
      return std::nullopt;
    }
    case Modes::AFTER: {
      if (EveryMinutes <= 0) return std::nullopt;
      auto t = Add(SinceMs, static_cast<int64_t>(EveryMinutes) * 60000);
      if (t && now < *t) return t;
      return std::nullopt;
    }
    case Modes::EVERY: {
      if (EveryMinutes < 1) return std::nullopt;
      int64_t p = static_cast<int64_t>(EveryMinutes) * 60000;
      if (now < SinceMs) return Add(SinceMs, p);
      // now >= SinceMs; the difference may still leave the 64-bit range.
      uint64_t diff = static_cast<uint64_t>(now) - static_cast<uint64_t>(SinceMs);
      uint64_t k = diff / static_cast<uint64_t>(p) + 1;
      if (k > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      auto step = Mul(p, static_cast<int64_t>(k));
      if (!step) return std::nullopt;
      return Add(SinceMs, *step);
    }
    case Modes::NONE:
    default:
      return std::nullopt;
  }
}

// ---- Macro ----

std::string Macro::NewId() { return Base::NewGuid(); }

int32_t Macro::CheckScreen(int32_t width, int32_t height) const {
  if (!FromHost.empty()) return 1;
  if (ScreenWidth <= 0 || ScreenHeight <= 0 || width <= 0 || height <= 0) return 0;
  bool pointer = std::any_of(Steps.begin(), Steps.end(), [](const MacroStep& s) { return s.Kind == MacroStep::Kinds::POINTER; });
  if (!pointer) return 0;
  float r = static_cast<float>(ScreenWidth) / static_cast<float>(ScreenHeight);
  float s = static_cast<float>(width) / static_cast<float>(height);
  return std::fabs(r - s) / r > 0.03f ? 2 : 0;
}

int64_t Macro::DelayBefore(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= Steps.size()) return 0;
  const MacroStep& s = Steps[static_cast<size_t>(index)];
  if (s.Disabled) return 0;
  if (s.Kind == MacroStep::Kinds::WAIT) return Clamp<int64_t>(s.DelayMs, 0, MaxPauseMs);
  if (s.Kind == MacroStep::Kinds::WAIT_SCREEN || index == 0) return 0;
  if (StepGapMs > 0) return std::min<int64_t>(StepGapMs, MaxPauseMs);
  if (!(Speed > 0)) return 0;
  float d = static_cast<float>(s.DelayMs) / Speed;
  if (!(d > 0)) return 0;
  if (d >= static_cast<float>(MaxPauseMs)) return MaxPauseMs;
  return static_cast<int64_t>(d);
}

int64_t Macro::TotalMs() const {
  int64_t total = 0;
  for (size_t i = 0; i < Steps.size(); ++i) total += DelayBefore(static_cast<int32_t>(i));
  return total;
}

Json Macro::ToJson() const {
  Json o = Json::object();
  o[IdKey] = Id;
  o[NameKey] = Name;
  o[ScreenWidthKey] = ScreenWidth;
  o[ScreenHeightKey] = ScreenHeight;
  Json steps = Json::array();
  for (const auto& s : Steps) steps.push_back(s.ToJson());
  o[StepsKey] = std::move(steps);
  o[SpeedKey] = FloatJson(Speed);
  o[StepGapMsKey] = StepGapMs;
  o[RepeatKey] = Repeat;
  o[RepeatPauseMsKey] = RepeatPauseMs;
  if (!FromHost.empty()) o[FromHostKey] = FromHost;
  if (OnBar) o[OnBarKey] = true;
  if (JitterMs > 0) o[JitterMsKey] = JitterMs;
  if (JitterPx > 0) o[JitterPxKey] = JitterPx;
  if (ScheduleOrNone().Mode != MacroSchedule::Modes::NONE) o[ScheduleKey] = ScheduleOrNone().ToJson();
  if (!ChainId.empty()) {
    o[ChainIdKey] = ChainId;
    o[ChainDelayMsKey] = ChainDelayMs;
  }
  return o;
}

Macro Macro::FromJson(const Json& o) {
  Macro m;
  if (Has(o, StepsKey) && o.at(StepsKey).is_array()) {
    for (const auto& e : o.at(StepsKey)) {
      if (e.is_object()) m.Steps.push_back(MacroStep::FromJson(e));
    }
  }
  auto speed = Number(o, SpeedKey);
  m.Speed = speed ? static_cast<float>(std::clamp(*speed, 0.0, 8.0)) : 1.0f;
  m.OnBar = Flag(o, OnBarKey);
  m.Id = Text(o, IdKey);
  if (m.Id.empty()) m.Id = NewId();
  m.Name = Text(o, NameKey);
  m.FromHost = Text(o, FromHostKey);
  m.ChainId = Text(o, ChainIdKey);
  m.ScreenWidth = Int<int32_t>(o, ScreenWidthKey, 0);
  m.ScreenHeight = Int<int32_t>(o, ScreenHeightKey, 0);
  m.JitterPx = Clamp<int32_t>(Int<int32_t>(o, JitterPxKey, 0), 0, 100);
  // A number of the wrong type reads as the field's default, never as "repeat forever".
  m.StepGapMs = Clamp<int64_t>(Int<int64_t>(o, StepGapMsKey, 0), 0, MaxPauseMs);
  m.Repeat = Clamp<int32_t>(Int<int32_t>(o, RepeatKey, 1), 0, 9999);
  m.RepeatPauseMs = Clamp<int64_t>(Int<int64_t>(o, RepeatPauseMsKey, 500), 0, MaxPauseMs);
  m.JitterMs = Clamp<int64_t>(Int<int64_t>(o, JitterMsKey, 0), 0, 5000);
  m.ChainDelayMs = Clamp<int64_t>(Int<int64_t>(o, ChainDelayMsKey, 1000), 0, MaxPauseMs);
  if (Has(o, ScheduleKey) && o.at(ScheduleKey).is_object()) m.Schedule = MacroSchedule::FromJson(o.at(ScheduleKey));
  return m;
}

}  // namespace Pylonar::Macros
