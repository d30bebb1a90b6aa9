/*
 * Keeps usage figures per host in one JSON file: openings, the last opening, and time spent, in
 * total and by local day and hour. Begin counts an opening and remembers its start in memory; End
 * and FlushAll turn the time since that start into stored milliseconds. Entries flushes first,
 * then parses the file, so running sessions are included. Begin, End, FlushAll and Remove hold one
 * mutex while they load the whole file, edit the tree and write it back, so their changes cannot
 * overwrite each other.
 */
#include "main/activity/usage_stats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace Pylonar::Activity {

namespace fs = std::filesystem;
namespace chr = std::chrono;
using Json = nlohmann::ordered_json;

namespace {

// Member names of the stored format: after a rename, figures already on disk would read as
// missing, that is 0.
constexpr const char* CountKey = "count";
constexpr const char* LastKey = "last";
constexpr const char* TotalKey = "total";
constexpr const char* DailyKey = "daily";
constexpr const char* DayCountsKey = "dayCounts";
constexpr const char* HoursKey = "hours";

constexpr const char* UnderMinute = "1분 미만";
constexpr const char* MinutesPattern = "{0}분";
constexpr const char* HoursMinutesPattern = "{0}시간 {1}분";
constexpr const char* HoursPattern = "{0}시간";

constexpr int64_t HourMs = 3'600'000;

// FlushAll moves start forward to the time just stored, so no stretch is added twice.
struct Open {
  std::string hostId;
  int64_t start;  // Unix ms: the beginning of the span not written yet
};

// mu guards open and the load-edit-save cycle on the file. The view pointer is only an identity
// and is not dereferenced; two views on one host are timed separately and their times add up.
struct State {
  std::mutex mu;
  fs::path path = Hosts::Vault::DataFolder() / Stats::FileName;
  std::unordered_map<const void*, Open> open;
};

// Never deleted, so calls made during static destruction still find a live mutex and map.
State& S() {
  static State* s = new State;
  return *s;
}

// Addition overflows only when both operands have the same sign, so the sign of b alone picks the
// end: INT64_MAX + 1 stays INT64_MAX.
int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// A stored number; 0 for a missing member or one of another type.
int64_t Num(const Json& o, const char* key) { return o.is_object() ? Base::JsonFields::Int64(o, key, 0) : 0; }

// Wraps a bare value so it follows the same type rule as Num; the null that operator[] creates for
// a new day or hour therefore counts as 0.
int64_t NumValue(const Json& v) {
  Json wrap = Json::object();
  wrap["v"] = v;
  return Num(wrap, "v");
}

// The object under `key`, made (or replaced) when missing or of another type.
Json& ObjectAt(Json& o, const char* key) {
  Json& v = o[key];
  if (!v.is_object()) v = Json::object();
  return v;
}

// Zero padding makes text order equal date order for four-digit years, which Prune relies on.
std::string DayKey(const Stats::Date& d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

// Each field must be consumed whole, so "2026-1a-05" fails; "2026-02-30" has the right shape but
// is refused by ok().
std::optional<Stats::Date> ParseDayKey(const std::string& key) {
  int y = 0;
  unsigned m = 0, d = 0;
  if (key.size() != 10 || key[4] != '-' || key[7] != '-') return std::nullopt;
  auto num = [&](size_t at, size_t len, auto& out) {
    auto [p, ec] = std::from_chars(key.data() + at, key.data() + at + len, out);
    return ec == std::errc() && p == key.data() + at + len;
  };
  if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d)) return std::nullopt;
  Stats::Date date{date::year(y), date::month(m), date::day(d)};
  if (!date.ok()) return std::nullopt;
  return date;
}

// from_chars accepts neither leading blanks nor a plus sign, so both are stripped first: " +7 "
// gives 7, "24" gives nothing.
std::optional<int> ParseHourKey(std::string key) {
  auto a = key.find_first_not_of(" \t");
  auto b = key.find_last_not_of(" \t");
  if (a == std::string::npos) return std::nullopt;
  key = key.substr(a, b - a + 1);
  if (!key.empty() && key.front() == '+') key.erase(0, 1);
  int h = 0;
  auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), h);
  if (ec != std::errc() || p != key.data() + key.size() || h < 0 || h > 23) return std::nullopt;
  return h;
}

Json LoadRoot(const fs::path& path) {
  auto text = Sys::ReadWholeFile(path);
  if (!text) return Json::object();
  // With exceptions off, bad JSON comes back as a discarded value instead of throwing.
  Json root = Json::parse(*text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return Json::object();
  return root;
}

void SaveRoot(const fs::path& path, const Json& root) {
  try {
    // The replace handler writes invalid UTF-8 as a replacement character, where the default would
    // throw.
    Hosts::Vault::WriteFileAtomic(path, root.dump(-1, ' ', false, Json::error_handler_t::replace));
  } catch (const std::exception& e) {
    // The change is lost; the old file stays.
    Base::Platform::Log(std::string("Stats: cannot save: ") + e.what());
  }
}

// Drops the members of a day-keyed object older than KeepDays before today.
void Prune(Json& days, int64_t now) {
  if (!days.is_object()) return;
  // The cutoff day itself is kept. If KeepDays were 30, on 2026-03-31 the cutoff would be
  // 2026-03-01 and only earlier keys would go.
  date::sys_days cutoffDay = date::sys_days(Base::LocalDate(now)) - date::days(Stats::KeepDays);
  std::string cutoff = DayKey(Stats::Date(cutoffDay));
  for (auto it = days.begin(); it != days.end();) {
    if (it.key() < cutoff) it = days.erase(it);
    else ++it;
  }
}

void PruneHost(Json& host, int64_t now) {
  for (const char* key : {DailyKey, DayCountsKey, HoursKey}) {
    // The contains check matters: operator[] on a missing key would add a null member to the host.
    if (host.contains(key)) Prune(host[key], now);
  }
}

// Adds the span [from, to) to the host's figures in `root`; false when there was nothing to add.
bool AddSpan(Json& root, const std::string& hostId, int64_t from, int64_t to, int64_t now) {
  if (from >= to) return false;
  Json& host = ObjectAt(root, hostId.c_str());
  host[TotalKey] = SatAdd(Num(host, TotalKey), to - from);
  // Members live in a vector: make both before holding references to either.
  ObjectAt(host, DailyKey);
  ObjectAt(host, HoursKey);
  Json& daily = host[DailyKey];
  Json& hours = host[HoursKey];
  const date::time_zone* zone = Base::LocalZone();
  int64_t t = from;
  while (t < to) {
    // Each pass handles one local clock hour. A span from 10:50 to 12:10 adds 10 minutes to hour
    // 10, 60 to hour 11 and 10 to hour 12; across midnight, the day key changes as well.
    Base::LocalMs local = Base::ToLocal(t, zone);
    auto hourStart = date::floor<chr::hours>(local);
    int64_t next = Base::FromLocal(Base::LocalMs(hourStart + chr::hours(1)), zone);
    if (next <= t) next = SatAdd(t, HourMs);  // never stall on an odd zone rule
    int64_t end = std::min(next, to);
    int64_t ms = end - t;
    auto day = date::floor<date::days>(local);
    std::string dayKey = DayKey(Stats::Date(day));
    std::string hourKey = std::to_string((hourStart - day).count());
    daily[dayKey] = SatAdd(NumValue(daily[dayKey]), ms);
    Json& dayHours = ObjectAt(hours, dayKey.c_str());
    dayHours[hourKey] = SatAdd(NumValue(dayHours[hourKey]), ms);
    t = end;
  }
  // Pruning drops day entries only, so the total can exceed the sum of the days kept.
  PruneHost(host, now);
  return true;
}

Stats::Usage Parse(const std::string& key, const Json& value) {
  static const Json empty = Json::object();
  const Json& o = value.is_object() ? value : empty;
  Stats::Usage u;
  u.Key = key;
  // Clamped before narrowing: a stored 3000000000 becomes 2147483647 instead of wrapping.
  u.Count = static_cast<int32_t>(std::clamp<int64_t>(Num(o, CountKey), INT32_MIN, INT32_MAX));
  u.Total = Stats::Duration(Num(o, TotalKey));
  if (o.contains(LastKey)) u.Last = Base::ToLocal(Num(o, LastKey));
  if (auto it = o.find(DailyKey); it != o.end() && it->is_object()) {
    for (const auto& [k, v] : it->items()) {
      if (auto d = ParseDayKey(k)) u.Daily[*d] = Stats::Duration(NumValue(v));
    }
  }
  if (auto it = o.find(DayCountsKey); it != o.end() && it->is_object()) {
    for (const auto& [k, v] : it->items()) {
      if (auto d = ParseDayKey(k)) u.DayCounts[*d] = static_cast<int32_t>(std::clamp<int64_t>(NumValue(v), INT32_MIN, INT32_MAX));
    }
  }
  if (auto it = o.find(HoursKey); it != o.end() && it->is_object()) {
    for (const auto& [k, v] : it->items()) {
      auto d = ParseDayKey(k);
      if (!d || !v.is_object()) continue;
      // Hours without an entry stay zero; ParseHourKey's 0 to 23 range keeps the index inside the
      // array.
      std::array<Stats::Duration, 24> arr{};
      for (const auto& [hk, hv] : v.items()) {
        if (auto h = ParseHourKey(hk)) arr[static_cast<size_t>(*h)] = Stats::Duration(NumValue(hv));
      }
      u.Hours[*d] = arr;
    }
  }
  return u;
}

}  // namespace

fs::path Stats::Path() { return S().path; }

void Stats::Begin(const void* view, const std::string& hostId) {
  State& s = S();
  std::lock_guard lock(s.mu);
  // A view already open is not counted again until End removes it.
  if (s.open.count(view) != 0) return;
  int64_t now = Sys::UnixMs();
  s.open[view] = Open{hostId, now};
  Json root = LoadRoot(s.path);
  Json& host = ObjectAt(root, hostId.c_str());
  host[CountKey] = SatAdd(Num(host, CountKey), 1);
  host[LastKey] = now;
  Json& counts = ObjectAt(host, DayCountsKey);
  std::string today = DayKey(Base::LocalDate(now));
  counts[today] = SatAdd(NumValue(counts[today]), 1);
  PruneHost(host, now);
  SaveRoot(s.path, root);
}

void Stats::End(const void* view) {
  State& s = S();
  std::lock_guard lock(s.mu);
  auto it = s.open.find(view);
  if (it == s.open.end()) return;
  // Copied because erase destroys the element, and the span is still needed below.
  Open o = it->second;
  s.open.erase(it);
  int64_t now = Sys::UnixMs();
  Json root = LoadRoot(s.path);
  if (AddSpan(root, o.hostId, o.start, now, now)) SaveRoot(s.path, root);
}

void Stats::FlushAll() {
  State& s = S();
  std::lock_guard lock(s.mu);
  if (s.open.empty()) return;
  int64_t now = Sys::UnixMs();
  Json root = LoadRoot(s.path);
  bool changed = false;
  for (auto& [view, o] : s.open) {
    // Unlike ||, |= does not short-circuit, so every open view gets its span added. Opened at
    // 10:00 and flushed at 10:05, a view stores 5 minutes; End at 10:07 adds only 2.
    changed |= AddSpan(root, o.hostId, o.start, now, now);
    o.start = now;
  }
  if (changed) SaveRoot(s.path, root);
}

std::vector<Stats::Usage> Stats::Entries() {
  // FlushAll locks the non-recursive mutex itself, so it must not be called with the lock held.
  FlushAll();
  Json root = LoadRoot(S().path);
  std::vector<Usage> out;
  for (const auto& [key, value] : root.items()) out.push_back(Parse(key, value));
  return out;
}

// Open views stay registered; time they add later starts a new object for the host.
void Stats::Remove(const std::string& hostId) {
  State& s = S();
  std::lock_guard lock(s.mu);
  Json root = LoadRoot(s.path);
  if (root.erase(hostId) != 0) SaveRoot(s.path, root);
}

void Stats::Reset() {
  std::error_code ec;
  fs::remove(S().path, ec);
}

// Ticks are 100 ns units, 600000000 to the minute. 90 minutes give 1 hour and 90 mod 60 = 30
// minutes; from 24 hours on, minutes are dropped, so 25.5 hours show as 25. Negative spans read as
// under a minute.
std::string Stats::FormatSpan(int64_t ticks) {
  double t = static_cast<double>(ticks);
  constexpr double Minute = 600000000.0, Hour = 36000000000.0, Day = 864000000000.0;
  // Limits the value to the 32-bit range before the cast, since converting an out-of-range double
  // is undefined.
  auto whole = [](double v) -> int64_t {
    v = std::trunc(v);
    return v >= 2147483647.0 ? 2147483647 : (v <= -2147483648.0 ? -2147483648LL : static_cast<int64_t>(v));
  };
  if (t < Minute) return Base::Lang::Tr(UnderMinute);
  if (t < Hour) return Base::Lang::TrFormat(MinutesPattern, whole(t / Minute));
  if (t < Day) return Base::Lang::TrFormat(HoursMinutesPattern, whole(t / Hour), whole(std::fmod(t / Minute, 60.0)));
  return Base::Lang::TrFormat(HoursPattern, whole(t / Hour));
}

}  // namespace Pylonar::Activity
