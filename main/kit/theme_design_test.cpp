// Season windows: inside and outside, over the year end, 29 February in leap and common years,
// the switched-off list, overrides (bad entries skipped, aliases, no effect without a window).
#include "main/kit/theme_design.h"

#include <gtest/gtest.h>

#include "main/base/local_time.h"
#include "main/base/prefs.h"
#include "main/kit/look.h"
#include "platform/clock.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::UI {
namespace {

using Base::Prefs;

// 12:00 UTC of a date, in Unix milliseconds (TZ is UTC in these tests).
int64_t Noon(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  auto day = date::sys_days(date::year(y) / date::month(m) / date::day(d));
  return duration_cast<milliseconds>((day + hours(12)).time_since_epoch()).count();
}

struct ThemeDesignTest : ::testing::Test {
  void SetUp() override { ::setenv("TZ", "UTC", 1); }
  // Over the kit's own table.
  const ThemeDesign seasons;
};

TEST_F(ThemeDesignTest, WindowsOverTheYearEndAndTheLeapDay) {
  struct Case {
    const char* id;
    int y;
    unsigned m, d;
    bool in;
  } cases[] = {
      {"winter", 2025, 12, 15, true}, {"winter", 2026, 1, 10, true}, {"winter", 2026, 3, 1, false},
      {"winter", 2028, 2, 29, true},  {"winter", 2025, 11, 30, false}, {"candy", 2026, 3, 1, true},
      {"candy", 2026, 3, 14, true},   {"candy", 2026, 3, 15, false},   {"holiday", 2026, 12, 31, true},
      {"holiday", 2027, 1, 1, false}, {"default", 2026, 7, 1, true},   {"not-a-design", 2026, 7, 1, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(seasons.InSeason(c.id, Noon(c.y, c.m, c.d)), c.in) << c.id << " " << c.y << "-" << c.m << "-" << c.d;

  Tests::ScopedFakeClock scoped(1000, Noon(2026, 12, 20));
  auto& clock = *scoped;  // the season ends in February of the common year 2027
  EXPECT_EQ(seasons.SeasonEnd("winter"), (ThemeDesign::MonthDay{2, 28}));
  clock.SetUnixMs(Noon(2027, 12, 20));  // ... of the leap year 2028
  EXPECT_EQ(seasons.SeasonEnd("winter"), (ThemeDesign::MonthDay{2, 29}));
  clock.SetUnixMs(Noon(2028, 2, 10));  // inside that February
  EXPECT_EQ(seasons.SeasonEnd("winter"), (ThemeDesign::MonthDay{2, 29}));
  EXPECT_EQ(seasons.SeasonEnd("holiday"), (ThemeDesign::MonthDay{12, 31}));
  EXPECT_EQ(seasons.SeasonEnd("default"), std::nullopt);
  EXPECT_EQ(seasons.SeasonEndText("default"), std::nullopt);
  ASSERT_TRUE(seasons.SeasonEndText("winter"));
  EXPECT_NE(seasons.SeasonEndText("winter")->find("29"), std::string::npos) << *seasons.SeasonEndText("winter");

  clock.SetUnixMs(Noon(2026, 4, 1));
  EXPECT_EQ(seasons.ForNow("winter"), Look::DefaultDesign);
  EXPECT_EQ(seasons.ForNow("blossom"), "blossom");
}

TEST_F(ThemeDesignTest, SwitchedOffAndOverrides) {
  Prefs::SetString(ThemeDesign::SwitchedOffKey, " winter , ,plain");
  EXPECT_FALSE(seasons.InSeason("winter", Noon(2026, 1, 10)));
  EXPECT_TRUE(seasons.InSeason("plain", Noon(2026, 1, 10))) << "a design without a season stays available";
  Prefs::SetString(ThemeDesign::SwitchedOffKey, "");

  struct Case {
    const char* text;
    const char* id;
    std::optional<ThemeDesign::Window> window;
  } cases[] = {
      {"", "winter", std::nullopt},
      {"winter:13-01~02-01;WINTER:11-15~01-15", "winter", ThemeDesign::Window{1115, 115}},
      {"winter:12-32~01-01\nwinter:12-10~12-20", "winter", ThemeDesign::Window{1210, 1220}},
      {"garbage, candy:03-01~03-20", "winter", std::nullopt},
      {"candy:3-1~3-20", "candy", ThemeDesign::Window{301, 320}},
      {"frost:12-05~12-06", "winter", ThemeDesign::Window{1205, 1206}},  // the alias
  };
  const ThemeDesign aliased({nullptr, [](const std::string& id) {
                               return id == "winter" ? std::optional<std::string>("frost") : std::nullopt;
                             }});
  for (const auto& c : cases) EXPECT_EQ(aliased.SeasonOverride(c.text, c.id), c.window) << c.text;

  // Read through the setting: a bad entry falls back to the built-in window; a design without a
  // built-in window stays without a season.
  Prefs::SetString(ThemeDesign::OverrideKey, "winter:12-40~01-01");
  EXPECT_EQ(seasons.SeasonOf("winter"), (ThemeDesign::Window{1201, 229}));
  Prefs::SetString(ThemeDesign::OverrideKey, "winter:06-01~06-30,plain:01-01~01-02");
  EXPECT_TRUE(seasons.InSeason("winter", Noon(2026, 6, 15)));
  EXPECT_FALSE(seasons.InSeason("winter", Noon(2026, 12, 15)));
  EXPECT_EQ(seasons.SeasonOf("plain"), std::nullopt);
  EXPECT_TRUE(seasons.InSeason("plain", Noon(2026, 3, 3)));
}

}  // namespace
}  // namespace Pylonar::UI
