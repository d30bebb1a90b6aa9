// The cities the world trip has reached: per city the first arrival's time and means of
// travel and the number of arrivals. Kept in its own JSON file (one compact object, a member
// per city holding [first ms, mode, count]) and inside the trip's save. A change builds a new
// map and makes it current; the file is rewritten whole after each change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Play::Time {

class TripVisits {
 public:
  using Json = nlohmann::ordered_json;
  static constexpr const char* FileName = "trip-visits.json";

  struct Visit {
    int64_t FirstMs = 0;  // 0: no time recorded
    int Mode = -1;        // -1: no mode recorded
    int Count = 1;
    bool operator==(const Visit&) const = default;
  };
  // Insertion-ordered: first arrivals first.
  using Map = std::vector<std::pair<std::string, Visit>>;

  TripVisits(std::filesystem::path path, std::function<int64_t()> unixMs);

  std::shared_ptr<const Map> Current();
  std::optional<Visit> Get(const std::string& cityId);
  // Records arrivals at the cities (indexes into the city table; others are skipped), in order.
  void Record(const std::vector<int>& cities, int mode, std::optional<int64_t> atMs = std::nullopt);
  Json ExportJson();
  // Replaces every visit with the object's (nothing for a value that is not an object).
  void ImportJson(const nlohmann::json& object);
  void ImportJson(const Json& object);

  static Json ToJson(const Map& map);
  // Members that name no city or are no array are dropped.
  static Map FromJson(const Json& object);

 private:
  const Map& MapLocked();
  void SaveLocked(Map map);

  const std::filesystem::path path_;
  std::function<int64_t()> unixMs_;
  std::mutex lock_;
  std::shared_ptr<const Map> map_;
};

}  // namespace Pylonar::Play::Time
