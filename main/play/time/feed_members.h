// The members of the play events' data that the play views read, as the linked devices and
// the games write them, and their reading: a member that is missing or of another type reads
// as its default (-1 for ids, 0 for other numbers, false for flags), never as an error.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "main/play/time/play_feed.h"

namespace Pylonar::Play::Time::FeedMember {

// Fishing: the fish kind, length (cm), weight (kg), new kind, record, golden, junk kind.
inline constexpr const char* Fish = "fish";
inline constexpr const char* Size = "size";
inline constexpr const char* Weight = "weight";
inline constexpr const char* First = "first";
inline constexpr const char* Record = "record";
inline constexpr const char* Gold = "gold";
inline constexpr const char* Junk = "junk";
// Bug and dig: the kind is PlayFeed::NumberMember; a bug event without a kind names the
// entry of the list of other finds.
inline constexpr const char* Other = "other";
inline constexpr const char* Piece = "piece";
inline constexpr const char* Again = "again";
inline constexpr const char* Count = "count";
// Plant: the stage and the growth value.
inline constexpr const char* Stage = "stage";
inline constexpr const char* Value = "value";
// World trip: what happened (0 a new means of travel, 1 a city reached) and its index.
inline constexpr const char* Event = "event";
inline constexpr const char* Mode = "mode";
inline constexpr const char* City = "city";
// Any other game (the adventure): a number and a flag.
inline constexpr const char* Number = "number";
inline constexpr const char* Flag = "flag";

// An int32 member, or none when it is missing, no integer or outside the int32 range.
inline std::optional<int32_t> Int(const PlayFeed::Item& item, std::string_view name) {
  if (!item.Data || !item.Data->is_object()) return std::nullopt;
  auto it = item.Data->find(name);
  if (it == item.Data->end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto u = it->get<uint64_t>();
    if (u > uint64_t(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return int32_t(u);
  }
  const auto v = it->get<int64_t>();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return int32_t(v);
}
inline int32_t IntOr(const PlayFeed::Item& item, std::string_view name, int32_t fallback) {
  return Int(item, name).value_or(fallback);
}
inline bool Bool(const PlayFeed::Item& item, std::string_view name) {
  if (!item.Data || !item.Data->is_object()) return false;
  auto it = item.Data->find(name);
  return it != item.Data->end() && it->is_boolean() && it->get<bool>();
}
inline double Double(const PlayFeed::Item& item, std::string_view name) {
  if (!item.Data || !item.Data->is_object()) return 0;
  auto it = item.Data->find(name);
  if (it == item.Data->end() || !it->is_number()) return 0;
  const double v = it->get<double>();
  return std::isfinite(v) ? v : 0;
}

}  // namespace Pylonar::Play::Time::FeedMember
