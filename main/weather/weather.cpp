// Weather readings.
#include "main/weather/weather.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "platform/json_fields.h"
#include "main/text/host_text.h"
#include "main/base/prefs.h"
#include "platform/clock.h"

namespace Pylonar::Weather {
namespace {

// Holds the shared reading as an immutable object behind an atomic pointer: Store swaps in a new
// one, while a reader that already took the old one keeps a consistent snapshot.
struct State {
  std::atomic<std::shared_ptr<const Wx>> last;
  boost::signals2::signal<void()> changed;

  // Starts from the reading kept in the preferences, or null if there is none. Load must not reach
  // GetState, because this runs while that function's static is still being initialised.
  State() {
    std::optional<Wx> loaded = Wx::Load();
    if (loaded) last.store(std::make_shared<const Wx>(*loaded));
  }
};

State& GetState() {
  static State state;
  return state;
}

// NaN is tested first because std::clamp would pass it through.
double Clamp01(double v) {
  if (std::isnan(v)) return 0;
  return std::clamp(v, 0.0, 1.0);
}

// NaN counts as equal to NaN, so a copy of a reading still compares equal to it.
bool SameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Casting a double outside the int64_t range is undefined, so such values are pinned first: 1e300
// gives the maximum. The upper literal rounds to 2^63, hence >= and not >.
int64_t SaturateToLong(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace

bool Wx::operator==(const Wx& o) const {
  return Condition == o.Condition && SameNumber(LevelA, o.LevelA) && SameNumber(LevelB, o.LevelB) &&
         Label == o.Label && At == o.At;
}

const std::vector<std::string>& Wx::Allowed() {
  static const std::vector<std::string> allowed = {Clear, Partly, Cloudy, Rain, Sleet, Snow, Storm, Fog};
  return allowed;
}

bool Wx::GroupA() const { return Condition == Rain || Condition == Sleet || Condition == Storm; }
bool Wx::GroupB() const { return Condition == Sleet || Condition == Snow; }

// A base per condition plus a share of one level: Partly with LevelA 0.5 gives 0.15 + 0.15 = 0.3,
// Rain with LevelB 1 gives 0.95. The last branch takes Clear and anything unlisted.
double Wx::Strength() const {
  double s;
  if (Condition == Partly) s = 0.15 + 0.3 * LevelA;
  else if (Condition == Cloudy) s = 0.5 + 0.4 * LevelA;
  else if (Condition == Rain || Condition == Sleet) s = 0.75 + 0.2 * LevelB;
  else if (Condition == Snow) s = 0.6 + 0.2 * LevelB;
  else if (Condition == Storm) s = 1.0;
  else if (Condition == Fog) s = 0.7;
  else s = 0.1 * LevelA;
  return Clamp01(s);
}

Wx::Json Wx::ToJson() const {
  Json j = Json::object();
  j[ConditionMember] = Condition;
  j[LevelAMember] = LevelA;
  j[LevelBMember] = LevelB;
  j[LabelMember] = Label;
  j[AtMember] = At;
  return j;
}

boost::signals2::signal<void()>& Wx::Changed() { return GetState().changed; }

std::shared_ptr<const Wx> Wx::Last() { return GetState().last.load(); }

// Empty when switched off, when nothing was read yet, or once the age reaches ShowAgeMs exactly.
std::optional<Wx> Wx::Current() {
  if (!Base::Prefs::GetBool(EnabledKey, true)) return std::nullopt;
  std::shared_ptr<const Wx> last = Last();
  if (!last || Sys::UnixMs() - last->At >= ShowAgeMs) return std::nullopt;
  return *last;
}

// `wanted` is not called while the setting is off, and an empty function counts as no.
bool Wx::ShouldFetch(const std::function<bool()>& wanted) {
  if (!Base::Prefs::GetBool(EnabledKey, true)) return false;
  return wanted && wanted();
}

bool Wx::IsStale() {
  std::shared_ptr<const Wx> last = Last();
  return !last || Sys::UnixMs() - last->At >= RefetchAgeMs;
}

// An answer FromJson rejects leaves the old reading in place and signals nothing. The signal comes
// last, so slots calling Last() already see the new reading.
void Wx::Store(const Json& answer) {
  std::optional<Wx> reading = FromJson(answer);
  if (!reading) return;
  GetState().last.store(std::make_shared<const Wx>(*reading));
  // The replace handler keeps dump from throwing on invalid UTF-8 in the label.
  Base::Prefs::SetString(StoredKey, reading->ToJson().dump(-1, ' ', false, Json::error_handler_t::replace));
  Changed()();
}

// The kept reading is untouched, so switching on again can show it at once if it is young enough.
void Wx::SetEnabled(bool on) {
  Base::Prefs::SetBool(EnabledKey, on);
  Changed()();
}

// Only an allowed condition is mandatory; other members that are missing or of the wrong type fall
// back to defaults.
std::optional<Wx> Wx::FromJson(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto member = [&](const char* key) -> const Json* {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  };
  std::string condition = Base::JsonFields::Text(object, ConditionMember);
  const std::vector<std::string>& allowed = Allowed();
  if (std::find(allowed.begin(), allowed.end(), condition) == allowed.end()) return std::nullopt;

  Wx w;
  w.Condition = condition;
  const Json* label = member(LabelMember);
  w.Label = label && label->is_string() ? Text::HostText::CutUtf16(label->get<std::string>(), MaxLabelUnits) : std::string();
  const Json* a = member(LevelAMember);
  const Json* b = member(LevelBMember);
  w.LevelA = Clamp01(a && a->is_number() ? a->get<double>() : 0.0);
  w.LevelB = Clamp01(b && b->is_number() ? b->get<double>() : 0.0);
  const Json* at = member(AtMember);
  // The parser stores non-negative integers as unsigned, so they take the saturating branch below,
  // exact up to 2^53. Without a number the reading counts as taken now.
  if (at && at->is_number_integer() && !at->is_number_unsigned()) w.At = at->get<int64_t>();
  else if (at && at->is_number()) w.At = SaturateToLong(at->get<double>());
  else w.At = Sys::UnixMs();
  return w;
}

std::optional<Wx> Wx::Load() {
  std::string stored = Base::Prefs::GetString(StoredKey, "");
  if (stored.empty()) return std::nullopt;
  // With exceptions off, broken text yields a discarded value instead of a throw.
  Json root = Json::parse(stored, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  return FromJson(root);
}

}  // namespace Pylonar::Weather
