// Merging two saves of a play game: the one this PC holds and the one the account holds.
//
// For three games the saves merge automatically, keeping all progress of both sides; the
// result says whether the local save held progress that the account's save lacks, so that
// the sync uploads the merged save. For every other game the account's save comes back
// unchanged and the sync lets the person choose.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace Pylonar::Play {

class PlayMerge {
 public:
  using Json = nlohmann::ordered_json;

  // Game names, as the games name their saves.
  static constexpr const char* BugGame = "bughunt";
  static constexpr const char* FossilGame = "fossils";
  static constexpr const char* FishGame = "fishing";

  // Member keys of the saves.
  static constexpr const char* BugMapKey = "bugs";
  static constexpr const char* FossilMapKey = "fossils";
  static constexpr const char* FishMapKey = "fish";
  static constexpr const char* BugNumberField = "bestSize";
  static constexpr const char* FossilNumberField = "bestGrade";
  static constexpr const char* FishFlagField = "variants";
  static constexpr const char* FirstTimeField = "firstAt";
  static constexpr const char* FirstCompanionField = "firstWhere";
  static constexpr const char* CounterKey = "counts";
  static constexpr const char* DailyObjectKey = "daily";
  static constexpr const char* DailyTimeKey = "dailyAt";
  static constexpr const char* LevelKey = "level";
  static constexpr const char* CurrentKey = "coins";
  static constexpr const char* ExtraKey = "banked";
  static constexpr const char* SetKey = "awards";

  static const std::set<std::string>& Games();

  // (merged save, changed). Throws std::invalid_argument when `local` is not an object.
  static std::pair<Json, bool> Merge(std::string_view game, const Json& local, const Json& remote);
};

}  // namespace Pylonar::Play
