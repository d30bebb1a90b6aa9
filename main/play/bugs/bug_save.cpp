#include "main/play/bugs/bug_save.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <optional>
#include <string>

#include "main/play/play_merge.h"

namespace Pylonar::Play::Bugs::BugSave {
namespace {

// Member names of the save object; shared with other devices and with the merge of two saves:
// never change one.
constexpr const char* VersionKey = "v";
constexpr const char* MinutesKey = "minutes";
constexpr const char* RollsKey = "count";
constexpr const char* SinceRareKey = "sinceRare";
constexpr const char* DupStreakKey = "repeatStreak";
constexpr const char* ReservedKey = "reserved";
constexpr const char* EntriesKey = PlayMerge::BugMapKey;
constexpr const char* JunkKey = PlayMerge::CounterKey;
// The entry's count has the same name as the save's roll count.
constexpr const char* CountKey = RollsKey;
constexpr const char* BestSizeKey = PlayMerge::BugNumberField;
constexpr const char* FirstAtKey = PlayMerge::FirstTimeField;
constexpr const char* SourceKey = PlayMerge::FirstCompanionField;
constexpr const char* GoldenKey = "golden";

const nlohmann::json* Member(const nlohmann::json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

template <class T>
T Saturated(double d) {
  if (std::isnan(d)) return 0;
  if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  if (d <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  return static_cast<T>(d);
}

template <class T>
T ReadWhole(const nlohmann::json* v) {
  if (!v || !v->is_number()) return 0;
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max() : static_cast<T>(u);
  }
  if (v->is_number_integer()) {
    const auto i = v->get<int64_t>();
    return static_cast<T>(std::clamp<int64_t>(i, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  }
  return Saturated<T>(v->get<double>());
}

// A member name read as a decimal integer, white space around it and a leading sign allowed.
std::optional<int> NameNumber(const std::string& name) {
  const auto first = name.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  const auto last = name.find_last_not_of(" \t\r\n");
  std::string_view digits(name.data() + first, last - first + 1);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return v;
}

}  // namespace

int ReadInt(const nlohmann::json* value) { return ReadWhole<int>(value); }
int64_t ReadLong(const nlohmann::json* value) { return ReadWhole<int64_t>(value); }
double ReadDouble(const nlohmann::json* value) {
  if (value && value->is_number()) return value->get<double>();
  return ReadInt(value);
}

Json ToJson(const BugLog& log) {
  Json j = Json::object();
  j[VersionKey] = 1;
  j[MinutesKey] = log.Minutes;
  j[RollsKey] = log.Rolls;
  j[SinceRareKey] = log.SinceRare;
  j[DupStreakKey] = log.DupStreak;
  j[ReservedKey] = log.Reserved;
  Json entries = Json::object();
  for (const auto& [id, e] : *log.Caught) {
    Json entry = Json::object();
    entry[CountKey] = e.Count;
    entry[BestSizeKey] = e.BestSize;
    entry[FirstAtKey] = e.FirstAt;
    if (e.Source.empty()) entry[SourceKey] = nullptr;
    else entry[SourceKey] = e.Source;
    entry[GoldenKey] = e.Golden;
    entries[std::to_string(id)] = std::move(entry);
  }
  j[EntriesKey] = std::move(entries);
  Json junk = Json::object();
  for (const auto& [index, count] : *log.Junk) junk[std::to_string(index)] = count;
  j[JunkKey] = std::move(junk);
  return j;
}

BugLog FromJson(const nlohmann::json& object) {
  BugLog log;
  auto caught = std::make_shared<BugLog::Entries>();
  if (const auto* entries = Member(object, EntriesKey); entries && entries->is_object()) {
    for (const auto& [name, value] : entries->items()) {
      const auto id = NameNumber(name);
      if (!id || !BugKinds::Find(*id) || !value.is_object()) continue;
      BugEntry e;
      e.Count = ReadInt(Member(value, CountKey));
      e.BestSize = ReadDouble(Member(value, BestSizeKey));
      e.FirstAt = ReadLong(Member(value, FirstAtKey));
      const auto* source = Member(value, SourceKey);
      e.Source = source && source->is_string() ? source->get<std::string>() : std::string();
      e.Golden = ReadInt(Member(value, GoldenKey));
      (*caught)[*id] = std::move(e);
    }
  }
  auto junk = std::make_shared<BugLog::JunkCounts>();
  if (const auto* items = Member(object, JunkKey); items && items->is_object()) {
    for (const auto& [name, value] : items->items()) {
      const auto index = NameNumber(name);
      if (!index || *index < 0 || *index >= BugKinds::JunkCount) continue;
      (*junk)[*index] = ReadInt(&value);
    }
  }
  log.Caught = std::move(caught);
  log.Junk = std::move(junk);
  log.Minutes = std::clamp(ReadInt(Member(object, MinutesKey)), 0, BugRoll::Cost);
  log.Rolls = ReadInt(Member(object, RollsKey));
  log.SinceRare = ReadInt(Member(object, SinceRareKey));
  log.DupStreak = ReadInt(Member(object, DupStreakKey));
  log.Reserved = ReadInt(Member(object, ReservedKey));
  return log;
}

}  // namespace Pylonar::Play::Bugs::BugSave
