/*
 * Converts a BugLog to its JSON save object and back. ToJson writes every field of the log, while
 * FromJson builds fresh maps, filters them against the catalogue and only then hands them to the
 * log. Both go through the same key constants, several of them borrowed from PlayMerge, so that
 * saving, loading and merging address the same members.
 */
#include "main/play/bugs/bug_save.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <string>

#include "platform/json_fields.h"
#include "main/play/bugs/game_file.h"
#include "main/play/play_merge.h"

namespace Pylonar::Play::Bugs::BugSave {
namespace {

namespace Fields = Base::JsonFields;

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
// These names come from the merge code, which has to find the same fields inside each entry.
constexpr const char* BestSizeKey = PlayMerge::BugNumberField;
constexpr const char* FirstAtKey = PlayMerge::FirstTimeField;
constexpr const char* SourceKey = PlayMerge::FirstCompanionField;
constexpr const char* GoldenKey = "golden";

// Null means that the key is absent or the value is not an object. A member holding JSON null
// still gives a pointer, so callers check the type themselves.
const nlohmann::json* Member(const nlohmann::json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}


}  // namespace

Json ToJson(const BugLog& log) {
  // An ordered object keeps insertion order, so the order of the statements below is the order in
  // the file.
  Json j = Json::object();
  j[VersionKey] = 1;
  j[MinutesKey] = log.Minutes;
  j[RollsKey] = log.Rolls;
  j[SinceRareKey] = log.SinceRare;
  j[DupStreakKey] = log.DupStreak;
  j[ReservedKey] = log.Reserved;
  Json entries = Json::object();
  // The map is keyed by number, so kind 2 is written before kind 10 although the names are
  // strings.
  for (const auto& [id, e] : *log.Caught) {
    Json entry = Json::object();
    entry[CountKey] = e.Count;
    entry[BestSizeKey] = e.BestSize;
    entry[FirstAtKey] = e.FirstAt;
    // A catch without a source is written as null, so the member is present in every entry.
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
      const auto id = GameFile::IdOfName(name);
      // One bad entry is skipped without losing the rest. Dropping ids the catalogue does not know
      // also keeps them out of KindsCaught and the milestones.
      if (!id || !BugKinds::Find(*id) || !value.is_object()) continue;
      BugEntry e;
      e.Count = Fields::Int(value, CountKey, 0);
      e.BestSize = Fields::Number(value, BestSizeKey).value_or(0);
      e.FirstAt = Fields::Int64(value, FirstAtKey, 0);
      e.Source = Fields::Text(value, SourceKey);
      e.Golden = Fields::Int(value, GoldenKey, 0);
      (*caught)[*id] = std::move(e);
    }
  }
  auto junk = std::make_shared<BugLog::JunkCounts>();
  if (const auto* items = Member(object, JunkKey); items && items->is_object()) {
    for (const auto& [name, value] : items->items()) {
      const auto index = GameFile::IdOfName(name);
      // Keeps only the indexes a roll can produce, 0 up to JunkCount - 1.
      if (!index || *index < 0 || *index >= BugKinds::JunkCount) continue;
      (*junk)[*index] = Fields::Int(*items, name.c_str(), 0);
    }
  }
  log.Caught = std::move(caught);
  log.Junk = std::move(junk);
  // A stored 500 becomes 20 and a negative value 0, so the loaded bank can pay for one roll at
  // most by itself. The counters that follow get no such limit here.
  log.Minutes = std::clamp(Fields::Int(object, MinutesKey, 0), 0, BugRoll::Cost);
  log.Rolls = Fields::Int(object, RollsKey, 0);
  log.SinceRare = Fields::Int(object, SinceRareKey, 0);
  log.DupStreak = Fields::Int(object, DupStreakKey, 0);
  log.Reserved = Fields::Int(object, ReservedKey, 0);
  return log;
}

}  // namespace Pylonar::Play::Bugs::BugSave
