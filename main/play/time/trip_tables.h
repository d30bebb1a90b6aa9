// The world trip's fixed tables: the 14 means of travel, the 30 cities of the loop, the leg
// lengths between them, the home city by region or interface language and the lap captions
// and colours. Built once, never changed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::Play::Time {

// A uniform integer in [0, bound) (bound >= 1).
using Uniform = std::function<int64_t(int64_t bound)>;

class TripTables {
 public:
  struct Mode {
    std::string Id;
    int Kmh = 0;
    int Weight = 0;
    std::string Color;
    std::string Name;  // source text, translated when shown
    bool operator==(const Mode&) const = default;
  };
  struct City {
    std::string Id;
    std::string Name;  // source text, translated when shown
    double Lat = 0, Lon = 0;
    std::string Detail;
    bool operator==(const City&) const = default;
  };

  static constexpr int ModeCount = 14, CityCount = 30;
  static const std::vector<Mode>& Modes();
  static const std::vector<City>& Cities();
  // Metres from city i to city (i + 1) mod 30, in whole 10 km.
  static const std::vector<int64_t>& Legs();
  static int64_t LoopMeters();
  // Region code (upper case, two letters) to city id; interface language to city id.
  static const std::vector<std::pair<std::string, std::string>>& HomeByRegion();
  static const std::vector<std::pair<std::string, std::string>>& HomeByLanguage();
  static const std::vector<std::string>& LapTitles();
  static const std::vector<std::string>& LapColors();
  static constexpr const char* NoLapColor = "#9AA4B2";

  // A mode drawn by its weights.
  static int PickMode(const Uniform& uniform);
  // The home city: by the region when it is in the table, else by the interface language,
  // else city 0.
  static int HomeCity(const std::optional<std::string>& region, const std::string& language);
  // The two-letter region of a locale name such as "de_CH.UTF-8" or "pt_BR@euro"; none without
  // one.
  static std::optional<std::string> RegionOfLocale(const std::string& locale);
  // The region of this process's locale (LC_ALL, then LC_MESSAGES, then LANG).
  static std::optional<std::string> SystemRegion();
  static int CityIndex(const std::string& id);
  static int LapIndex(int laps);
  static std::string LapColor(int laps);
};

}  // namespace Pylonar::Play::Time
