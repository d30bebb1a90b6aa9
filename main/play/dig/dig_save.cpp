#include "main/play/dig/dig_save.h"

#include <algorithm>
#include <optional>
#include <string>

#include "main/base/json_fields.h"
#include "main/play/bugs/game_file.h"
#include "main/base/whole_numbers.h"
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

const nlohmann::json* Member(const nlohmann::json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// A number as a 32-bit integer: fractions cut toward zero, saturating, NaN 0; 0 for anything
// else.
int ReadInt(const nlohmann::json* v) {
  if (!v || !v->is_number()) return 0;
  if (v->is_number_float()) return Base::SaturatingInt32(v->get<double>());
  if (v->is_number_unsigned()) return static_cast<int>(std::min<uint64_t>(v->get<uint64_t>(), INT32_MAX));
  return static_cast<int>(std::clamp<int64_t>(v->get<int64_t>(), INT32_MIN, INT32_MAX));
}

int ReadInt(const nlohmann::json& o, const char* key) { return ReadInt(Member(o, key)); }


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
      const auto id = GameFile::IdOfName(name);
      const DigKind* kind = id ? DigKinds::Find(*id) : nullptr;
      if (!kind || !value.is_object()) continue;
      DigEntry e;
      e.Mask = ReadInt(value, MaskKey) & ((1 << kind->Pieces) - 1);
      if (e.Mask == 0) continue;
      const auto* source = Member(value, SourceKey);
      e.Source = source && source->is_string() ? source->get<std::string>() : std::string();
      e.FoundAt = Base::JsonFields::Int64(value, FoundAtKey, 0);
      (*found)[*id] = std::move(e);
    }
  }
  auto bonus = std::make_shared<DigLog::Kinds>();
  if (const auto* items = Member(object, BonusKey); items && items->is_array())
    for (const auto& item : *items)
      if (const int id = ReadInt(&item); DigKinds::Find(id)) bonus->insert(id);
  log.Found = std::move(found);
  log.Bonus = std::move(bonus);
  log.Era = std::clamp(ReadInt(object, EraKey), 0, DigKinds::Eras);
  log.Minutes = std::clamp(ReadInt(object, MinutesKey), 0, DigLog::Cost);
  log.Digs = ReadInt(object, DigsKey);
  log.Spare = std::max(0, ReadInt(object, SpareKey));
  log.Spent = std::max(0, ReadInt(object, SpentKey));
  log.SinceRare = ReadInt(object, SinceRareKey);
  log.SinceTop = ReadInt(object, SinceTopKey);
  log.Day = ReadInt(object, DayKey);
  log.Today = std::clamp(ReadInt(object, TodayKey), 0, DigLog::DayCap);
  const auto* daily = Member(object, DailyKey);
  log.DailyDone = daily && daily->is_boolean() && daily->get<bool>();
  return log;
}

}  // namespace Pylonar::Play::Fossils::DigSave
