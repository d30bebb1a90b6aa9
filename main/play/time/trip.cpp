/*
 * Carries the trip from minutes of play to distance, stops and events. The state is read from its
 * file on first use, and each change builds a new state, stores it and rewrites the file while
 * lock_ is held. Tick and Credit share one path: draw a means of travel if one is due, then
 * advance by the time and report the most important thing that happened. Methods ending in Locked
 * expect the caller to hold lock_. PlayLive works on a copied state and only estimates the
 * distance between two minutes, so nothing it computes is saved.
 */
#include "main/play/time/trip.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <sstream>
#include <vector>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/storage.h"
#include "main/play/time/play_kinds.h"
#include "main/play/time/play_use.h"
#include "main/play/time/trip_visits.h"
#include "platform/files.h"
#include "platform/text.h"

namespace Pylonar::Play::Time {

namespace {

// A leg is at most half the earth's girth, so even 30 of them times a million laps stay far below
// the 64-bit limit.
int64_t MaxMeters() { return TripTables::LoopMeters() * Trip::MaxLaps; }

// The whole text must be one number: "12x", an empty value and an overflowing one all give 0. The
// plus sign is removed by hand because from_chars does not accept it.
int64_t ParseLong(std::string_view text) {
  text = Sys::TrimAscii(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

// A whole number of the save: `absent` when the member is missing, 0 when it holds anything
// else.
int64_t ReadLong(const nlohmann::json& o, const char* member, int64_t absent) {
  return Base::JsonFields::Has(o, member) ? Base::JsonFields::Whole(o, member, 0) : absent;
}

// Saturates instead of wrapping, so a huge value stays out of range and is caught by the checks in
// ParseFile rather than turning into a valid index.
int ToInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

int64_t TripState::Laps() const { return Meters / TripTables::LoopMeters(); }

// A Home of -1 counts like city 0. The double remainder keeps the result in range for a negative
// stop too: with Home 28, stop 3 is city 31 % 30 = 1, and with Home 0, stop -1 is city 29.
int TripState::CityAt(int64_t i) const {
  const int64_t n = TripTables::CityCount;
  const int64_t base = Home <= 0 ? i : i + Home;
  return static_cast<int>(((base % n) + n) % n);
}

int TripState::Leg() const {
  int64_t a = Meters % TripTables::LoopMeters();
  int i = 0;
  for (; i < TripTables::CityCount; ++i) {
    const int64_t len = TripTables::Legs()[static_cast<size_t>(CityAt(i))];
    // Strictly less, so a distance equal to the leg's length moves on to the next leg with 0 m
    // travelled on it.
    if (a < len) break;
    a -= len;
  }
  return std::min(i, TripTables::CityCount - 1);
}

int64_t TripState::LegMeters() const {
  int64_t a = Meters % TripTables::LoopMeters();
  const int leg = Leg();
  for (int i = 0; i < leg; ++i) a -= TripTables::Legs()[static_cast<size_t>(CityAt(i))];
  return a;
}

// On the last leg this asks for stop 30, which CityAt wraps back to the start city.
int TripState::To() const { return CityAt(Leg() + 1); }

Trip::Trip(std::filesystem::path path, TripVisits& visits, PlayWatch& watch, Neighbours neighbours)
    : path_(std::move(path)), visits_(visits), watch_(watch), neighbours_(std::move(neighbours)) {}

// The metres per mode are stored under the mode's id, but the current mode and the home city are
// stored as positions in their tables. ParseFile reads this format back.
std::string Trip::FormatFile(const TripState& s) {
  std::string text = std::string(ModeKey) + "=" + std::to_string(s.Mode) + "\n" + ModeUntilKey + "=" +
                     std::to_string(s.ModeUntil) + "\n" + HomeKey + "=" + std::to_string(s.Home) + "\n" + MetersKey +
                     "=" + std::to_string(s.Meters);
  for (size_t i = 0; i < TripTables::Modes().size(); ++i)
    text += "\n" + std::string(ModePrefix) + TripTables::Modes()[i].Id + "=" + std::to_string((*s.ModeMeters)[i]);
  return text;
}

// Accepts a damaged file: lines without a key are skipped, unknown keys are ignored, and the last
// of several equal keys wins. The values used as indexes and the total distance are brought into
// range at the end, after all lines are read.
TripState Trip::ParseFile(const std::string& text) {
  TripState s;
  TripState::ModeArray modes{};
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::string key = line.substr(0, eq);
    const int64_t v = ParseLong(std::string_view(line).substr(eq + 1));
    if (key == ModeKey) s.Mode = ToInt(v);
    else if (key == ModeUntilKey) s.ModeUntil = v;
    else if (key == HomeKey) s.Home = ToInt(v);
    else if (key == MetersKey) s.Meters = v;
    else if (key.rfind(ModePrefix, 0) == 0) {
      // The 2 is the length of ModePrefix and has to change with it.
      const std::string id = key.substr(2);
      for (size_t i = 0; i < TripTables::Modes().size(); ++i)
        if (TripTables::Modes()[i].Id == id) modes[i] = std::max<int64_t>(v, 0);
    }
  }
  // Mode and Home are later used as table indexes, so a bad value falls back to -1, meaning not
  // chosen yet.
  if (s.Mode < -1 || s.Mode >= TripTables::ModeCount) s.Mode = -1;
  if (s.Home < -1 || s.Home >= TripTables::CityCount) s.Home = -1;
  s.Meters = std::clamp<int64_t>(s.Meters, 0, MaxMeters());
  s.ModeMeters = std::make_shared<const TripState::ModeArray>(modes);
  return s;
}

// The returned reference is into state_, which SaveLocked replaces. Callers that save afterwards
// therefore take a copy first.
const TripState& Trip::StateLocked() {
  if (state_) return *state_;
  // Set before the file is tried, so a missing or unreadable file leaves a fresh trip and is not
  // read again on the next call.
  state_.emplace();
  std::error_code ec;
  if (std::filesystem::exists(path_, ec)) {
    if (auto text = Sys::ReadWholeFile(path_)) *state_ = ParseFile(*text);
    else Base::App::Log("The world trip could not be read: " + path_.string());
  }
  return *state_;
}

// Memory is updated before the file, so when the write fails the trip goes on with the new state
// and the failure is only logged.
void Trip::SaveLocked(TripState s) {
  state_ = std::move(s);
  try {
    Base::Storage::WriteFileAtomic(path_, FormatFile(*state_));
  } catch (const std::exception& e) {
    Base::App::Log(std::string("The world trip could not be written: ") + e.what());
  }
}

TripState Trip::CurrentState() {
  std::lock_guard l(lock_);
  return StateLocked();
}

bool Trip::DesignCurrent() const { return watch_.CurrentDesign() == Design::Trip; }

std::optional<TripEvent> Trip::StepLocked() {
  const TripState s = StateLocked();
  const int64_t now = neighbours_.unixMs();
  if (!s.Due(now)) return std::nullopt;
  TripState n = s;
  n.Mode = TripTables::PickMode(neighbours_.uniform);
  // Counted from now and not from the old end, so after a long absence one draw is enough instead
  // of one for each period missed.
  n.ModeUntil = now + ModeMs;
  // The home is chosen once, with the first draw, and is kept by later draws.
  if (n.Home < 0) n.Home = neighbours_.homeCity ? neighbours_.homeCity() : 0;
  SaveLocked(n);
  Base::App::Log(std::string("World trip: travelling by ") + TripTables::Modes()[static_cast<size_t>(n.Mode)].Id);
  return TripDrew{n.Mode};
}

std::optional<TripEvent> Trip::Step() {
  if (!DesignCurrent()) return std::nullopt;
  std::lock_guard l(lock_);
  return StepLocked();
}

// Does nothing before the first draw, as there is no speed yet. Otherwise it returns a lap or an
// arrival if a stop was passed, and nothing if the traveller is still on the same leg.
std::optional<TripEvent> Trip::AdvanceLocked(int64_t ms) {
  const TripState s = StateLocked();
  if (s.Mode < 0) return std::nullopt;
  // The 3000 is three times the speed and 1000 metres per kilometre. At 60 km/h one minute gives
  // 60 * 3000 * 60'000 / 3'600'000 = 3000 m; multiplying first keeps the division from losing the
  // fraction.
  const int64_t delta = TripTables::Modes()[static_cast<size_t>(s.Mode)].Kmh * 3000 * ms / 3'600'000;
  // Numbers the legs across laps, so finishing a lap goes from 29 to 30 instead of falling back to
  // 0.
  const int64_t before = s.Laps() * TripTables::CityCount + s.Leg();
  TripState n = s;
  n.Meters = std::min(s.Meters + delta, MaxMeters());
  auto modes = *s.ModeMeters;
  modes[static_cast<size_t>(s.Mode)] += delta;
  // A new array is made because states handed out earlier still share the old one.
  n.ModeMeters = std::make_shared<const TripState::ModeArray>(modes);
  SaveLocked(n);
  const int64_t after = n.Laps() * TripTables::CityCount + n.Leg();
  if (after <= before) return std::nullopt;
  std::vector<int> passed;
  // A long credit can pass several stops at once: going from leg 4 to leg 6 records stops 5 and 6,
  // though only the last one is reported as the arrival.
  for (int64_t j = before + 1; j <= after; ++j) passed.push_back(n.CityAt(j % TripTables::CityCount));
  visits_.Record(passed, s.Mode);
  if (n.Laps() > s.Laps()) return TripLap{ToInt(n.Laps())};
  const int city = n.CityAt(n.Leg());
  return TripArrived{city, n.Leg(), n.To(), ToInt(TripTables::Legs()[static_cast<size_t>(city)] / 1000)};
}

// An idle minute moves nothing and only notes when idling began. On an active minute an arrival or
// lap outranks a draw, and TripPaused is returned on the first active minute after an idle spell,
// when neither of them happened.
std::optional<TripEvent> Trip::Tick() {
  if (!DesignCurrent()) return std::nullopt;
  if (watch_.Use().IdleMs() <= PlayUse::IdleLimitMs) {
    const int64_t wasIdle = idleSince_;
    idleSince_ = 0;
    std::lock_guard l(lock_);
    // The draw comes before the advance, so a fresh trip already travels in its first minute and
    // an expired mode is not used for one more.
    auto drew = StepLocked();
    auto e = AdvanceLocked(MinuteMs);
    if (e) return e;
    if (!drew && wasIdle != 0) return TripPaused{};
    return drew;
  }
  // At least 1, because 0 stands for not idle.
  if (idleSince_ == 0) idleSince_ = std::max<int64_t>(watch_.Use().TickMs(), 1);
  return std::nullopt;
}

// Under another design nothing is drawn: the minutes are travelled by the current mode even if it
// has run out, and a trip without a mode does not move.
std::optional<TripEvent> Trip::Credit(int64_t minutes) {
  if (minutes <= 0) return std::nullopt;
  // Cutting before the multiplication below also keeps the milliseconds from overflowing.
  minutes = std::min<int64_t>(minutes, MaxCreditMinutes);
  std::lock_guard l(lock_);
  std::optional<TripEvent> drew;
  if (DesignCurrent()) drew = StepLocked();
  auto e = AdvanceLocked(minutes * MinuteMs);
  return e ? e : drew;
}

// The distance is counted from the home city, so changing the home restarts it and the metres per
// mode. The current mode and its end time stay.
void Trip::SetHome(int city) {
  if (city < 0 || city >= TripTables::CityCount) return;
  std::lock_guard l(lock_);
  const TripState s = StateLocked();
  if (s.Meters >= HomeChangeBelowMeters) return;
  TripState n = s;
  n.Home = city;
  n.Meters = 0;
  n.ModeMeters = std::make_shared<const TripState::ModeArray>();
  SaveLocked(n);
}

bool Trip::IsActive() { return watch_.Counts(Design::Trip); }

std::optional<Trip::Json> Trip::ExportJson() {
  std::lock_guard l(lock_);
  const TripState& s = StateLocked();
  // A trip without a mode and without distance has nothing worth saving, so it is not offered as a
  // save.
  if (s.Mode < 0 && s.Meters == 0) return std::nullopt;
  Json o = Json::object();
  o[ModeKey] = s.Mode;
  o[ModeUntilKey] = s.ModeUntil;
  o[HomeKey] = s.Home;
  o[MetersKey] = s.Meters;
  Json modes = Json::object();
  for (size_t i = 0; i < TripTables::Modes().size(); ++i) modes[TripTables::Modes()[i].Id] = (*s.ModeMeters)[i];
  o[ModesMember] = modes;
  o[VisitsMember] = visits_.ExportJson();
  return o;
}

// Refuses only a save that is not an object. Missing or out-of-range members fall back or are
// clamped, and the result replaces the current trip without comparing the two.
bool Trip::ImportJson(const nlohmann::json& save) {
  if (!save.is_object()) return false;
  TripState::ModeArray modes{};
  if (auto it = save.find(ModesMember); it != save.end() && it->is_object())
    for (size_t i = 0; i < TripTables::Modes().size(); ++i)
      modes[i] = std::clamp<int64_t>(ReadLong(*it, TripTables::Modes()[i].Id.c_str(), 0), 0, MaxMeters());
  TripState n;
  const int64_t mode = ReadLong(save, ModeKey, -1);
  // Checked while still 64 bits wide, so a huge number cannot be narrowed into a valid index.
  n.Mode = mode >= -1 && mode < TripTables::ModeCount ? static_cast<int>(mode) : -1;
  const int64_t home = ReadLong(save, HomeKey, -1);
  n.Home = home >= -1 && home < TripTables::CityCount ? static_cast<int>(home) : -1;
  n.ModeMeters = std::make_shared<const TripState::ModeArray>(modes);
  {
    std::lock_guard l(lock_);
    // A mode that runs out later than a fresh draw would is cut to a fresh draw's length.
    n.ModeUntil = std::min(ReadLong(save, ModeUntilKey, 0), neighbours_.unixMs() + ModeMs);
    n.Meters = std::clamp<int64_t>(ReadLong(save, MetersKey, 0), 0, MaxMeters());
    SaveLocked(n);
  }
  // A save without visits leaves the recorded ones as they are.
  if (auto it = save.find(VisitsMember); it != save.end() && it->is_object()) visits_.ImportJson(*it);
  return true;
}

std::string Trip::FormatDuration(int64_t ms) {
  // Rounding up before the split lets minutes carry into hours: 59 minutes and 1 ms gives "1h
  // 00m", not "0h 60m". Zero and negative times give "0h 00m", and 1 ms gives "0h 01m".
  const int64_t t = ms <= 0 ? 59'999 : ms + 59'999;
  const int64_t hours = t / 3'600'000;
  const int64_t minutes = t / 60'000 - hours * 60;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lldh %02lldm", static_cast<long long>(hours), static_cast<long long>(minutes));
  return buf;
}

TripState PlayLive::TripNow() {
  TripState s = trip_.CurrentState();
  int64_t ahead = 0;
  // The limit is longer than a minute, so a late timer does not freeze the distance at once, but a
  // stopped one cannot carry it on for ever.
  if (s.Mode >= 0 && trip_.IsActive()) ahead = std::clamp<int64_t>(tickMs_() - trip_.TimerStart.load(), 0, MaxAheadMs);
  // Mode may be -1 here; the index is only kept valid, as ahead is 0 in that case and the speed
  // has no effect.
  const int kmh = TripTables::Modes()[static_cast<size_t>(std::max(0, s.Mode))].Kmh;
  const int64_t d = kmh * int64_t{3000} * ahead / 3'600'000 + s.Meters;
  // A small step back keeps the larger number on show until the real distance catches up. A drop
  // of more than 3000 km is taken as a different trip and shown at once. The initial -1 lets the
  // first value through.
  if (d >= shown_ || shown_ - d > BigDropMeters) shown_ = d;
  s.Meters = shown_;
  return s;
}

std::string PlayLive::FormatKm(int64_t meters, int decimals) {
  char buf[64];
  // Limiting the decimals also bounds the length, so the text fits the buffer for any distance.
  std::snprintf(buf, sizeof buf, "%.*f km", std::clamp(decimals, 0, 6), static_cast<double>(meters) / 1000.0);
  return buf;
}

}  // namespace Pylonar::Play::Time
