/*
 * Provides the fixed data of the trip and the lookups on it: means of travel, the ring of cities,
 * start cities and lap awards. The order of the city table drives the rest, since leg lengths are
 * computed from neighbouring cities and the loop length is their sum. Tables are built once on
 * first use and then shared by reference. A start city is found by region first and language
 * second, and the region can be read from the environment's locale.
 */
#include "main/play/time/trip_tables.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace Pylonar::Play::Time {

// A saved trip stores its mode as a position in this table, so reordering it changes what old
// saves mean, and its length has to match ModeCount. The second number is the speed in km/h and
// the third is the weight of the draw; the weights add up to 1000.
const std::vector<TripTables::Mode>& TripTables::Modes() {
  static const std::vector<Mode> modes = {
      {"walk", 5, 245, "#7FB069", "걷기"},          {"bike", 10, 150, "#4C9F70", "자전거"},
      {"canoe", 12, 70, "#3E8EDE", "카누"},          {"sail", 25, 80, "#2B6CB0", "돛단배"},
      {"horse", 20, 110, "#A0522D", "말"},           {"camel", 30, 40, "#C8A165", "낙타"},
      {"bus", 50, 70, "#E0A21B", "버스"},            {"car", 60, 70, "#D9534F", "자동차"},
      {"train", 90, 60, "#6A5ACD", "기차"},          {"ferry", 40, 30, "#1F7A8C", "여객선"},
      {"balloon", 20, 20, "#E76F51", "열기구"},      {"express", 200, 30, "#8E44AD", "고속열차"},
      {"airship", 250, 15, "#B56576", "비행선"},     {"plane", 800, 10, "#34495E", "비행기"},
  };
  return modes;
}

// The order is the route, with the last city leading back to the first. A saved home is a position
// in this list and a saved distance is measured along it, so moving an entry shifts existing
// trips. South and west are negative.
const std::vector<TripTables::City>& TripTables::Cities() {
  static const std::vector<City> cities = {
      {"seoul", "서울", 37.57, 126.98, ""},           {"beijing", "베이징", 39.9, 116.4, ""},
      {"taipei", "타이베이", 25.03, 121.57, ""},      {"manila", "마닐라", 14.6, 120.98, ""},
      {"singapore", "싱가포르", 1.35, 103.82, ""},    {"bangkok", "방콕", 13.76, 100.5, ""},
      {"mumbai", "뭄바이", 19.08, 72.88, ""},         {"dubai", "두바이", 25.2, 55.27, ""},
      {"cairo", "카이로", 30.04, 31.24, ""},          {"istanbul", "이스탄불", 41.01, 28.98, ""},
      {"athens", "아테네", 37.98, 23.73, ""},         {"rome", "로마", 41.9, 12.5, ""},
      {"bern", "베른", 46.95, 7.45, ""},              {"berlin", "베를린", 52.52, 13.4, ""},
      {"copenhagen", "코펜하겐", 55.68, 12.57, ""},   {"stockholm", "스톡홀름", 59.33, 18.07, ""},
      {"london", "런던", 51.51, -0.13, ""},           {"paris", "파리", 48.86, 2.35, ""},
      {"madrid", "마드리드", 40.42, -3.7, ""},        {"lisbon", "리스본", 38.72, -9.14, ""},
      {"saopaulo", "상파울루", -23.55, -46.63, ""},   {"buenosaires", "부에노스아이레스", -34.6, -58.38, ""},
      {"newyork", "뉴욕", 40.71, -74.01, ""},         {"ottawa", "오타와", 45.42, -75.7, ""},
      {"sanfrancisco", "샌프란시스코", 37.77, -122.42, ""}, {"honolulu", "호놀룰루", 21.31, -157.86, ""},
      {"sydney", "시드니", -33.87, 151.21, ""},       {"tokyo", "도쿄", 35.68, 139.69, ""},
      {"jeju", "제주", 33.5, 126.53, ""},             {"busan", "부산", 35.18, 129.08, ""},
  };
  return cities;
}

// Entry i is the way from city i to the next one, measured along the surface of the globe from
// their coordinates.
const std::vector<int64_t>& TripTables::Legs() {
  static const std::vector<int64_t> legs = [] {
    const auto& c = Cities();
    std::vector<int64_t> out;
    const double rad = std::numbers::pi / 180.0;
    for (size_t i = 0; i < c.size(); ++i) {
      const City& a = c[i];
      const City& b = c[(i + 1) % c.size()];
      // The spherical law of cosines. Crossing the date line needs no special case, because the
      // cosine of a 309 degree difference equals that of 51 degrees.
      double cosine = std::cos((b.Lon - a.Lon) * rad) * std::cos(b.Lat * rad) * std::cos(a.Lat * rad) +
                      std::sin(b.Lat * rad) * std::sin(a.Lat * rad);
      // Rounding can push the value just past 1 or -1, where acos would return NaN.
      cosine = std::clamp(cosine, -1.0, 1.0);
      const double km = std::acos(cosine) * 6371.0;
      // Rounded to the nearest 10 km and kept in metres, so 954 km becomes 950'000. Whole numbers
      // make the sums over legs and laps exact.
      out.push_back(static_cast<int64_t>(std::round(km / 10.0)) * 10'000);
    }
    return out;
  }();
  return legs;
}

// The sum is the same from whichever city a lap starts, because a lap covers each leg once.
int64_t TripTables::LoopMeters() {
  static const int64_t loop = [] {
    int64_t sum = 0;
    for (int64_t l : Legs()) sum += l;
    return sum;
  }();
  return loop;
}

// Written by city for easy editing and flattened into pairs of region and city. Codes must be
// upper case, as HomeCity compares them that way, and each city id must appear in Cities().
// Honolulu, Jeju and Busan have no region and are never picked as a start from here.
const std::vector<std::pair<std::string, std::string>>& TripTables::HomeByRegion() {
  static const std::vector<std::pair<std::string, std::string>> map = [] {
    const std::vector<std::pair<const char*, std::vector<const char*>>> byCity = {
        {"seoul", {"KR", "KP"}},
        {"beijing", {"CN", "MN"}},
        {"taipei", {"TW", "HK", "MO"}},
        {"manila", {"PH"}},
        {"singapore", {"SG", "MY", "ID"}},
        {"bangkok", {"TH", "VN", "KH", "LA", "MM"}},
        {"mumbai", {"IN", "PK", "BD", "LK", "NP"}},
        {"dubai", {"AE", "SA", "QA", "KW", "BH", "OM", "IR"}},
        {"cairo", {"EG", "LY", "SD", "JO"}},
        {"istanbul", {"TR", "CY", "GE", "AZ"}},
        {"athens", {"GR", "AL"}},
        {"rome", {"IT", "MT"}},
        {"bern", {"CH", "LI", "AT"}},
        {"berlin", {"DE", "PL", "CZ", "HU"}},
        {"copenhagen", {"DK"}},
        {"stockholm", {"SE", "NO", "FI", "IS", "EE", "LV", "LT"}},
        {"london", {"GB", "IE", "NL"}},
        {"paris", {"FR", "BE", "LU"}},
        {"madrid", {"ES", "AD"}},
        {"lisbon", {"PT", "MA"}},
        {"saopaulo", {"BR", "PY"}},
        {"buenosaires", {"AR", "UY", "CL"}},
        {"newyork", {"US"}},
        {"ottawa", {"CA"}},
        {"sanfrancisco", {"MX"}},
        {"sydney", {"AU", "NZ"}},
        {"tokyo", {"JP"}},
    };
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [city, codes] : byCity)
      for (const char* code : codes) out.emplace_back(code, city);
    return out;
  }();
  return map;
}

// Matched exactly, so the language has to arrive as a bare lower-case code; "en-US" would not be
// found.
const std::vector<std::pair<std::string, std::string>>& TripTables::HomeByLanguage() {
  static const std::vector<std::pair<std::string, std::string>> map = {
      {"ko", "seoul"}, {"ja", "tokyo"}, {"zh", "beijing"}, {"en", "newyork"}};
  return map;
}

const std::vector<std::string>& TripTables::LapTitles() {
  static const std::vector<std::string> titles = {"첫 번째 세계 일주", "두 번째 세계 일주", "세 번째 세계 일주",
                                                  "네 번째 세계 일주", "세계 일주의 달인"};
  return titles;
}

// Needs at least as many entries as LapTitles, because LapIndex takes its upper limit from the
// titles.
const std::vector<std::string>& TripTables::LapColors() {
  static const std::vector<std::string> colors = {"#CD7F32", "#C0C0C0", "#FFD700", "#7FDBFF", "#B388FF"};
  return colors;
}

// Expects uniform to return a number from 0 to one less than the sum it is given. With 300, the
// walk's 245 is taken off, the remaining 55 is below the bike's 150, and index 1 is returned.
int TripTables::PickMode(const Uniform& uniform) {
  int sum = 0;
  for (const Mode& m : Modes()) sum += m.Weight;
  int64_t r = uniform(sum);
  for (size_t i = 0; i < Modes().size(); ++i) {
    if (r < Modes()[i].Weight) return static_cast<int>(i);
    r -= Modes()[i].Weight;
  }
  // Reached only when uniform returns the sum or more.
  return 0;
}

int TripTables::CityIndex(const std::string& id) {
  const auto& c = Cities();
  for (size_t i = 0; i < c.size(); ++i)
    if (c[i].Id == id) return static_cast<int>(i);
  return -1;
}

// A region without an entry falls through to the language, and an unknown language to the first
// city. For example "kr" gives Seoul, index 0, while "ZA" with "en" gives New York, index 22.
int TripTables::HomeCity(const std::optional<std::string>& region, const std::string& language) {
  std::optional<std::string> id;
  if (region) {
    const std::string code = Sys::AsciiUpper(*region);
    for (const auto& [r, city] : HomeByRegion())
      if (r == code) id = city;
  }
  if (!id)
    for (const auto& [l, city] : HomeByLanguage())
      if (l == language) id = city;
  if (!id) id = Cities()[0].Id;
  return std::max(CityIndex(*id), 0);
}

// Takes the two letters after the underscore and requires the text to end there or go on with a
// dot or an at sign. "en_US.UTF-8" gives "US", while "C", "es_419" and "zh_Hant_TW" give nothing.
std::optional<std::string> TripTables::RegionOfLocale(const std::string& locale) {
  const size_t under = locale.find('_');
  if (under == std::string::npos || locale.size() < under + 3) return std::nullopt;
  std::string code = locale.substr(under + 1, 2);
  // The casts are needed because isalpha is undefined for a negative char.
  if (!std::isalpha(static_cast<unsigned char>(code[0])) || !std::isalpha(static_cast<unsigned char>(code[1])))
    return std::nullopt;
  if (locale.size() > under + 3) {
    const char next = locale[under + 3];
    if (next != '.' && next != '@') return std::nullopt;
  }
  return Sys::AsciiUpper(code);
}

// The first variable that is set and not empty decides, in the usual order of precedence. With
// LC_ALL set to "C" the result is empty even if LANG names a region.
std::optional<std::string> TripTables::SystemRegion() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return RegionOfLocale(v);
  }
  return std::nullopt;
}

// Lap 1 gives index 0, lap 5 gives 4, and later laps stay at 4. Zero laps also give 0, which is
// why LapColor checks for that case itself.
int TripTables::LapIndex(int laps) {
  return std::clamp(laps - 1, 0, static_cast<int>(LapTitles().size()) - 1);
}

std::string TripTables::LapColor(int laps) {
  if (laps <= 0) return NoLapColor;
  return LapColors()[static_cast<size_t>(LapIndex(laps))];
}

}  // namespace Pylonar::Play::Time
