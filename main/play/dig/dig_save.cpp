/*
 * Turns a DigLog into an ordered JSON object and reads one back. ToJson and FromJson share the key
 * constants below, so a member added to the log needs a key and a line in both. The found entries
 * are nested as one object keyed by kind id, the bonus kinds as an array of ids. FromJson fills
 * fresh containers and hands them to the log only when they are complete.
 */
#include "main/play/dig/dig_save.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/json_fields.h"
#include "main/play/bugs/game_file.h"
#include "main/play/play_merge.h"

namespace Pylonar::Play::Fossils::DigSave {
namespace {

// Member names of the save object; shared with other devices and with the merge of two saves:
// never change one.
constexpr const char* VersionKey = "v";
constexpr const char* EraKey = "era";
constexpr const char* MinutesKey = "minutes";
constexpr const char* DigsKey = "digs";
constexpr const char* SpareKey = "spare";
constexpr const char* SpentKey = "spent";
constexpr const char* SinceRareKey = "sinceRare";
constexpr const char* SinceTopKey = "sinceTop";
constexpr const char* DayKey = "day";
constexpr const char* TodayKey = "today";
constexpr const char* DailyKey = "dailyDone";
constexpr const char* EntriesKey = PlayMerge::FossilMapKey;
constexpr const char* BonusKey = "bonus";
constexpr const char* MaskKey = "mask";
constexpr const char* FoundAtKey = PlayMerge::FirstTimeField;
constexpr const char* SourceKey = PlayMerge::FirstCompanionField;

// Null for a missing member and also when the value is no object, so a root of any JSON kind ends
// in an empty list of entries. The pointer refers into the given object and lasts only as long as
// it does.
const nlohmann::json* Member(const nlohmann::json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

namespace Fields = Base::JsonFields;

}  // namespace

Json ToJson(const DigLog& log) {
  Json j = Json::object();
  j[VersionKey] = 1;
  j[EraKey] = log.Era;
  j[MinutesKey] = log.Minutes;
  j[DigsKey] = log.Digs;
  j[SpareKey] = log.Spare;
  j[SpentKey] = log.Spent;
  j[SinceRareKey] = log.SinceRare;
  j[SinceTopKey] = log.SinceTop;
  j[DayKey] = log.Day;
  j[TodayKey] = log.Today;
  j[DailyKey] = log.DailyDone;
  Json entries = Json::object();
  for (const auto& [id, e] : *log.Found) {
    Json entry = Json::object();
    entry[MaskKey] = e.Mask;
    entry[FoundAtKey] = e.FoundAt;
    // An empty source is written as null instead of being left out, so each entry has the same
    // three members.
    if (e.Source.empty()) entry[SourceKey] = nullptr;
    else entry[SourceKey] = e.Source;
    entries[std::to_string(id)] = std::move(entry);
  }
  j[EntriesKey] = std::move(entries);
  Json bonus = Json::array();
  for (int id : *log.Bonus) bonus.push_back(id);
  j[BonusKey] = std::move(bonus);
  return j;
}

DigLog FromJson(const nlohmann::json& object) {
  DigLog log;
  auto found = std::make_shared<DigLog::Entries>();
  if (const auto* entries = Member(object, EntriesKey); entries && entries->is_object()) {
    for (const auto& [name, value] : entries->items()) {
      // A member name that yields no id, or an id without a kind, skips the entry instead of
      // failing the load.
      const auto id = GameFile::IdOfName(name);
      const DigKind* kind = id ? DigKinds::Find(*id) : nullptr;
      if (!kind || !value.is_object()) continue;
      DigEntry e;
      // Only bits of existing pieces survive: with 3 pieces the filter is 7, so a stored 13
      // becomes 5, and a stored 8 becomes 0 and drops the entry.
      e.Mask = Fields::Int(value, MaskKey, 0) & ((1 << kind->Pieces) - 1);
      if (e.Mask == 0) continue;
      e.Source = Fields::Text(value, SourceKey);
      e.FoundAt = Fields::Int64(value, FoundAtKey, 0);
      (*found)[*id] = std::move(e);
    }
  }
  auto bonus = std::make_shared<DigLog::Kinds>();
  for (const int id : Fields::Ints(object, BonusKey))
    if (DigKinds::Find(id)) bonus->insert(id);
  log.Found = std::move(found);
  log.Bonus = std::move(bonus);
  // Both ends are allowed, so an era equal to Eras stays as it is.
  log.Era = std::clamp(Fields::Int(object, EraKey, 0), 0, DigKinds::Eras);
  log.Minutes = std::clamp(Fields::Int(object, MinutesKey, 0), 0, DigLog::Cost);
  log.Digs = Fields::Int(object, DigsKey, 0);
  // Negative counts become 0; no upper limit is applied here.
  log.Spare = std::max(0, Fields::Int(object, SpareKey, 0));
  log.Spent = std::max(0, Fields::Int(object, SpentKey, 0));
  log.SinceRare = Fields::Int(object, SinceRareKey, 0);
  log.SinceTop = Fields::Int(object, SinceTopKey, 0);
  log.Day = Fields::Int(object, DayKey, 0);
  log.Today = std::clamp(Fields::Int(object, TodayKey, 0), 0, DigLog::DayCap);
  log.DailyDone = Fields::Flag(object, DailyKey);
  return log;
}

}  // namespace Pylonar::Play::Fossils::DigSave
