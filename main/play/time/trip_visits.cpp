/*
 * Keeps, for each city reached, the time and mode of the first visit and the number of visits, in
 * a JSON file. The file is read on first use and then held as an unchanging map; a change builds a
 * new map and puts it in place through SaveLocked, which also writes the file. lock_ guards the
 * pointer and must be held when calling the methods ending in Locked.
 */
#include "main/play/time/trip_visits.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/storage.h"
#include "main/play/time/trip_tables.h"
#include "platform/files.h"

namespace Pylonar::Play::Time {

namespace {


int64_t ReadLong(const nlohmann::ordered_json& node, int64_t fallback) {
  if (node.is_number_integer()) {
    if (node.is_number_unsigned()) {
      const uint64_t u = node.get<uint64_t>();
      return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                            : static_cast<int64_t>(u);
    }
    return node.get<int64_t>();
  }
  if (node.is_number_float()) {
    const double d = node.get<double>();
    if (std::isnan(d)) return 0;
    if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
  }
  return fallback;
}

int ClampInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

TripVisits::TripVisits(std::filesystem::path path, std::function<int64_t()> unixMs)
    : path_(std::move(path)), unixMs_(std::move(unixMs)) {}

const TripVisits::Map& TripVisits::MapLocked() {
  if (map_) return *map_;
  Map map;
  std::error_code ec;
  if (std::filesystem::exists(path_, ec)) {
    try {
      auto text = Sys::ReadWholeFile(path_);
      // Thrown so that an unreadable file takes the same way out as broken JSON: a log line, then
      // an empty map, which is kept so that the file is not read again.
      if (!text) throw std::runtime_error("the file cannot be read");
      map = FromJson(::Pylonar::Base::JsonFields::ReadOrThrow<Json>(*text));
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Trip visits could not be read: ") + e.what());
      map.clear();
    }
  }
  map_ = std::make_shared<const Map>(std::move(map));
  return *map_;
}

void TripVisits::SaveLocked(Map map) {
  // Set before the write, so a failed write loses no visit in memory and the next save writes the
  // whole map again.
  map_ = std::make_shared<const Map>(std::move(map));
  try {
    Base::Storage::WriteFileAtomic(path_, ToJson(*map_).dump());
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Trip visits could not be written: ") + e.what());
  }
}

std::shared_ptr<const TripVisits::Map> TripVisits::Current() {
  std::lock_guard l(lock_);
  MapLocked();
  // The caller can go on reading this map after the lock is released, as later changes replace the
  // pointer and leave the old map as it was.
  return map_;
}

std::optional<TripVisits::Visit> TripVisits::Get(const std::string& cityId) {
  std::lock_guard l(lock_);
  for (const auto& [id, v] : MapLocked())
    if (id == cityId) return v;
  return std::nullopt;
}

void TripVisits::Record(const std::vector<int>& cities, int mode, std::optional<int64_t> atMs) {
  std::lock_guard l(lock_);
  Map copy = MapLocked();
  const int64_t t = atMs ? *atMs : unixMs_();
  bool stored = false;
  for (int index : cities) {
    if (index < 0 || index >= TripTables::CityCount) continue;
    const std::string& id = TripTables::Cities()[static_cast<size_t>(index)].Id;
    auto it = std::find_if(copy.begin(), copy.end(), [&](const auto& p) { return p.first == id; });
    // A known city keeps its first time and mode. The count stops at the maximum of int, as adding
    // 1 there would overflow.
    if (it != copy.end()) it->second.Count = it->second.Count == std::numeric_limits<int>::max() ? it->second.Count
                                                                                                 : it->second.Count + 1;
    else copy.emplace_back(id, Visit{t, mode, 1});
    stored = true;
  }
  if (stored) SaveLocked(std::move(copy));
}

TripVisits::Json TripVisits::ExportJson() {
  std::lock_guard l(lock_);
  return ToJson(MapLocked());
}

void TripVisits::ImportJson(const nlohmann::json& object) {
  if (object.is_object()) ImportJson(Json(object));
}

void TripVisits::ImportJson(const Json& object) {
  if (!object.is_object()) return;
  std::lock_guard l(lock_);
  // Replaces the whole map and merges nothing, so an empty object clears the visits.
  SaveLocked(FromJson(object));
}

TripVisits::Json TripVisits::ToJson(const Map& map) {
  Json o = Json::object();
  for (const auto& [id, v] : map) o[id] = Json::array({v.FirstMs, v.Mode, v.Count});
  return o;
}

TripVisits::Map TripVisits::FromJson(const Json& object) {
  Map map;
  if (!object.is_object()) return map;
  for (const auto& item : object.items()) {
    const std::string& name = item.key();
    const auto& value = item.value();
    if (TripTables::CityIndex(name) < 0 || !value.is_array()) continue;
    Visit v;
    if (value.size() >= 1) v.FirstMs = std::max<int64_t>(ReadLong(value[0], 0), 0);
    if (value.size() >= 2) {
      const int64_t m = ReadLong(value[1], -1);
      // The range is checked as int64_t before the cast, so a large number cannot wrap into a
      // valid mode.
      v.Mode = m >= 0 && m < TripTables::ModeCount ? static_cast<int>(m) : -1;
    }
    // A count of 5 000 000 000 becomes 2 147 483 647, and 0 becomes 1, since a stored city was
    // reached at least once.
    if (value.size() >= 3) v.Count = std::max(ClampInt(ReadLong(value[2], 1)), 1);
    auto it = std::find_if(map.begin(), map.end(), [&](const auto& p) { return p.first == name; });
    if (it != map.end()) it->second = v;
    else map.emplace_back(name, v);
  }
  return map;
}

}  // namespace Pylonar::Play::Time
