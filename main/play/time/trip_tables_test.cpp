/*
 * Checks the trip's fixed tables and the lookups over them: leg lengths and mode weights against
 * known totals, the weighted draw first by sampling and then at its exact edges, and the home city
 * by way of the process locale. The locale test sets LC_ALL for the whole process, so it must not
 * run beside other code that reads the locale.
 */
#include "main/play/time/trip_tables.h"

#include <cstdlib>
#include <random>
#include <set>

#include <gtest/gtest.h>

namespace Pylonar::Play::Time {
namespace {

TEST(TripTables, LegsAreGreatCircleTensOfKilometresAroundTheLoop) {
  ASSERT_EQ(TripTables::Legs().size(), 30u);
  EXPECT_EQ(TripTables::LoopMeters(), 67'820'000);
  const std::vector<std::pair<int, int64_t>> known = {
      {0, 950'000}, {13, 360'000}, {19, 7'950'000}, {21, 8'530'000}, {25, 8'170'000}, {28, 300'000}};
  for (auto [i, m] : known) EXPECT_EQ(TripTables::Legs()[static_cast<size_t>(i)], m) << "leg " << i;
  // The edge draws for PickMode in the next test go up to 999, which fits only while the weights
  // add up to 1000.
  int weights = 0;
  for (const auto& m : TripTables::Modes()) weights += m.Weight;
  EXPECT_EQ(weights, 1000);
}

TEST(TripTables, PickModeFollowsTheWeights) {
  std::mt19937_64 rng(20261228);
  Uniform uniform = [&rng](int64_t bound) { return std::uniform_int_distribution<int64_t>(0, bound - 1)(rng); };
  std::vector<int> counts(TripTables::ModeCount);
  const int draws = 200'000;
  for (int i = 0; i < draws; ++i) ++counts[static_cast<size_t>(TripTables::PickMode(uniform))];
  // With 200 000 draws the standard deviation of this share is about 0.001, so the tolerance
  // leaves roughly five of them.
  EXPECT_NEAR(counts[0] / double(draws), 0.245, 0.005);
  EXPECT_NEAR(counts[13] / double(draws), 0.010, 0.0015);
  // The walk's edges: the last value of a weight is still that mode.
  EXPECT_EQ(TripTables::PickMode([](int64_t) { return 244; }), 0);
  // The first mode weighs 245, so the draws 0 to 244 belong to it and 245 is the first of the next
  // mode.
  EXPECT_EQ(TripTables::PickMode([](int64_t) { return 245; }), 1);
  EXPECT_EQ(TripTables::PickMode([](int64_t) { return 999; }), 13);
}

TEST(TripTables, HomeCityByRegionThenLanguageThenFirstCity) {
  std::set<std::string> codes;
  for (const auto& [code, city] : TripTables::HomeByRegion()) {
    EXPECT_TRUE(codes.insert(code).second) << code << " given twice";
    EXPECT_GE(TripTables::CityIndex(city), 0) << city;
  }
  EXPECT_EQ(codes.size(), 76u);
  struct Case {
    const char* locale;
    const char* language;
    int city;
  };
  for (const Case& c : std::vector<Case>{{"de_CH.UTF-8", "en", 12},
                                         {"ja_jp", "ko", 27},
                                         {"en_ZA.UTF-8", "ja", 27},  // region not in the table
                                         {"C.UTF-8", "zh", 1},       // no region
                                         {"en_ZA", "fr", 0},
                                         {"pt_BR@euro", "en", 20}}) {
    ASSERT_EQ(setenv("LC_ALL", c.locale, 1), 0);
    EXPECT_EQ(TripTables::HomeCity(TripTables::SystemRegion(), c.language), c.city) << c.locale << " " << c.language;
  }
  unsetenv("LC_ALL");
}

TEST(TripTables, LapIndexAndColours) {
  // No laps give index 0 and not -1, so the result can index a table directly; three laps give 2.
  EXPECT_EQ(TripTables::LapIndex(0), 0);
  EXPECT_EQ(TripTables::LapIndex(3), 2);
  EXPECT_EQ(TripTables::LapColor(0), TripTables::NoLapColor);
  EXPECT_EQ(TripTables::LapColor(9), TripTables::LapColors()[4]);
}

}  // namespace
}  // namespace Pylonar::Play::Time
