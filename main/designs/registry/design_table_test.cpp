/*
 * Checks the design table through its lookups by id and through the registry built on it. The
 * first two tests read the rows directly and compare a few known designs with what the lookups
 * return for them. The next two follow the choice of a colour mode, first by design id and then by
 * bare tag, and expect an empty optional wherever the mode may stay. The last compares the
 * registry's listing with the same row order and positions. The tests share no state.
 */
#include "main/designs/registry/design_table.h"

#include <gtest/gtest.h>

#include <set>

#include "main/base/prefs.h"

namespace Pylonar::Designs {
namespace {

using Base::Prefs;

TEST(DesignTable, FortyOneRowsInOrderWithTheirSectionsPlacesAndTags) {
  const auto& rows = DesignTable::Rows();
  ASSERT_EQ(rows.size(), 41u);
  EXPECT_STREQ(rows.front().id, DesignTable::Default);
  EXPECT_STREQ(rows.back().id, DesignTable::Camp);
  // Sets drop duplicates, so their sizes match the row count only when no id and no position
  // repeats.
  std::set<std::string> ids;
  std::set<int> positions;
  int painters = 0;
  for (const auto& r : rows) {
    ids.insert(r.id);
    positions.insert(r.position);
    painters += r.painter;
  }
  EXPECT_EQ(ids.size(), 41u);
  EXPECT_EQ(positions.size(), 41u) << "every design has its own place in the picker";
  EXPECT_EQ(*positions.begin(), 0);
  // With 41 distinct whole numbers, a lowest of 0 and a highest of 40 leave no gap in the
  // positions.
  EXPECT_EQ(*positions.rbegin(), 40);
  EXPECT_EQ(painters, 16);

  struct Row {
    size_t at;
    const char* id;
    int group, position;
    std::optional<std::string> tag;
  };
  // Index and position are separate orders: row 19 comes first in the picker with position 0,
  // while the last row, 40, has position 34.
  for (const Row& c : {Row{0, "default", 0, 8, std::nullopt}, Row{4, "mesh", 0, 13, "dark"},
                       Row{6, "leaves", 1, 33, "light"}, Row{9, "code-rain", 0, 14, "dark"},
                       Row{15, "orbit", 1, 37, "dark"}, Row{19, "new-year", 3, 0, std::nullopt},
                       Row{29, "fishing", 4, 28, "light"}, Row{25, "neon", 0, 16, "dark"},
                       Row{40, "camp", 1, 34, std::nullopt}}) {
    EXPECT_STREQ(rows[c.at].id, c.id);
    EXPECT_EQ(rows[c.at].group, c.group) << c.id;
    EXPECT_EQ(rows[c.at].position, c.position) << c.id;
    EXPECT_EQ(DesignTable::TagOf(c.id), c.tag) << c.id;
  }
  EXPECT_EQ(DesignTable::SeasonOf("snow"), std::make_pair(1201, 229));
  EXPECT_EQ(DesignTable::SeasonOf("camp"), std::nullopt);
  EXPECT_EQ(DesignTable::SeasonOf("nothing"), std::nullopt);
}

TEST(DesignTable, ThemedDesignsAreThirtyTwoAndUnknownOnesAreNone) {
  int themed = 0;
  for (const auto& r : DesignTable::Rows()) themed += DesignTable::IsThemed(r.id);
  EXPECT_EQ(themed, 32);
  EXPECT_TRUE(DesignTable::IsThemed("liquid"));
  EXPECT_FALSE(DesignTable::IsThemed("mesh"));
  // "Camp" differs from a listed id only in its capital, so this also holds the lookups to exact
  // case. A name lookup falls back to the id it was given.
  for (const char* unknown : {"", "Camp", "nothing"}) {
    EXPECT_FALSE(DesignTable::IsThemed(unknown));
    EXPECT_EQ(DesignTable::Find(unknown), nullptr);
    EXPECT_EQ(DesignTable::TagFor(unknown, Prefs::LightMode), std::nullopt);
    EXPECT_EQ(DesignTable::NameOf(unknown), unknown);
  }
}

TEST(DesignTable, ChoosingADesignSwitchesTheColourModeOnlyWhenItsTagDisagrees) {
  struct Case {
    const char* design;
    const char* mode;
    std::optional<std::string> to;
  };
  // Contrast counts as dark: "neon" leaves it alone while "note" asks for light. The system mode
  // gives way to either tag, the time-of-day mode to neither, and "default" has no tag to impose.
  for (const Case& c : {Case{"neon", Prefs::LightMode, "dark"}, Case{"neon", Prefs::ContrastMode, std::nullopt},
                        Case{"neon", Prefs::DarkMode, std::nullopt}, Case{"note", Prefs::ContrastMode, "light"},
                        Case{"note", Prefs::LightMode, std::nullopt}, Case{"default", Prefs::LightMode, std::nullopt},
                        Case{"default", Prefs::SystemMode, std::nullopt}, Case{"neon", Prefs::TimeOfDayMode, std::nullopt},
                        Case{"note", Prefs::TimeOfDayMode, std::nullopt}, Case{"neon", Prefs::SystemMode, "dark"},
                        Case{"note", Prefs::SystemMode, "light"}})
    EXPECT_EQ(DesignTable::TagFor(c.design, c.mode), c.to) << c.design << " in " << c.mode;
}

TEST(DesignTable, ATagSwitchesTheModeOnlyAcrossTheLightAndDarkFamilies) {
  const std::optional<std::string> none, dark = std::string("dark"), light = std::string("light");
  struct Case {
    std::optional<std::string> tag;
    std::string mode;
    std::optional<std::string> to;
  } cases[] = {
      {none, "light", none},    {dark, "light", dark},  {dark, "dark", none},     {dark, "contrast", none},
      {light, "dark", light},   {light, "contrast", light}, {light, "light", none}, {dark, "system", dark},
      {light, "system", light}, {dark, "time", none},   {light, "time", none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DesignTable::SwitchFor(c.tag, c.mode), c.to) << c.tag.value_or("-") << " " << c.mode;
}

TEST(DesignTable, TheRegistryListsEveryDesignWithItsName) {
  TableRegistry reg;
  auto all = reg.All();
  ASSERT_EQ(all.size(), 41u);
  EXPECT_EQ(all, reg.All()) << "two listings agree";
  // The listing keeps the table's row order; the place in the picker travels separately as the
  // sort key.
  EXPECT_EQ(all[40].id, "camp");
  EXPECT_EQ(all[40].name, "캠프");
  EXPECT_EQ(all[40].category, 1);
  EXPECT_EQ(all[40].sortKey, 34);
  EXPECT_EQ(all[25].tag, "dark");
  EXPECT_EQ(reg.WeatherDesign(), "sky");
}

}  // namespace
}  // namespace Pylonar::Designs
