/*
 * Checks the lookups by design identifier against fixed expectations, most of them across the
 * whole list of designs. Two sources are read: DesignNews for corner scale, splash length, card
 * style, colours and marks, and the design table for place, section, mode and season. The sweeps
 * run over the listed designs plus the default one, while small case tables pin exact values and
 * the answers for texts that name no design. The season test also feeds the table's dates into a
 * ThemeDesign, so the stored window and the code that reads it are tested together.
 */
#include "main/designs/splash/design_news.h"

#include <gtest/gtest.h>

#include <set>

#include "main/base/prefs.h"
#include "main/designs/registry/design_table.h"
#include "main/kit/theme_design.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {
namespace {

// Ids() leaves the default design out, so it is appended to a copy here; the sweeps below then see
// 41 identifiers.
std::vector<std::string> AllDesigns() {
  std::vector<std::string> all = DesignNews::Ids();
  all.push_back(Designs::DesignTable::Default);
  return all;
}

// The place, section and mode the design list shows come from the design table.
int OrderOf(const std::string& id) {
  const auto* r = Designs::DesignTable::Find(id);
  // 99 lies outside the real places 0 to 40, so a missing table row cannot pass for a design.
  return r ? r->position : 99;
}
int SectionOf(const std::string& id) {
  const auto* r = Designs::DesignTable::Find(id);
  // 0 is also the section of real designs such as arcade, so only the place tells an unknown
  // identifier from a known one.
  return r ? r->group : 0;
}

TEST(DesignNews, OrderAndSectionsCoverEveryDesignOnceAndDefaultTheRest) {
  ASSERT_EQ(DesignNews::Ids().size(), 40u);
  EXPECT_EQ(DesignNews::Ids().front(), "glowline");
  EXPECT_EQ(DesignNews::Ids().back(), "camp");
  std::set<int> orders;
  for (const auto& id : AllDesigns()) orders.insert(OrderOf(id));
  // The set drops duplicates, so 41 distinct places with least 0 and greatest 40 mean that each
  // place from 0 to 40 is taken exactly once. A design without a table row would bring in 99 and
  // fail the last check.
  EXPECT_EQ(orders.size(), 41u);
  EXPECT_EQ(*orders.begin(), 0);
  EXPECT_EQ(*orders.rbegin(), 40);

  struct Case {
    const char* id;
    int order, section;
    std::optional<std::string> mode;
    double corner;
  } cases[] = {
      {"new-year", 0, 3, std::nullopt, 1.0},
      {"default", 8, 0, std::nullopt, 1.0},
      {"butterfly", 40, 2, std::nullopt, 1.0},
      {"sea", 26, 1, Base::Prefs::LightMode, 1.25},
      {"fishing", 28, 4, Base::Prefs::LightMode, 1.1},
      {"code-rain", 14, 0, Base::Prefs::DarkMode, 0.45},
      {"arcade", 15, 0, std::nullopt, 0.25},
      {"night", 36, 1, Base::Prefs::DarkMode, 1.0},
      // No design: an unknown text, and one that differs only in letter case.
      {"nope", 99, 0, std::nullopt, 1.0},
      {"Sea", 99, 0, std::nullopt, 1.0},
      {"", 99, 0, std::nullopt, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OrderOf(c.id), c.order) << c.id;
    EXPECT_EQ(SectionOf(c.id), c.section) << c.id;
    EXPECT_EQ(Designs::DesignTable::TagOf(c.id), c.mode) << c.id;
    EXPECT_DOUBLE_EQ(DesignNews::CornerScaleOf(c.id), c.corner) << c.id;
  }
}

TEST(DesignNews, EighteenDesignsHaveTheLongSplash) {
  int n = 0;
  // The bool counts as 0 or 1, so n ends as the number of designs with the long splash.
  for (const auto& id : AllDesigns()) n += DesignNews::HasLongSplash(id);
  EXPECT_EQ(n, 18);
  EXPECT_TRUE(DesignNews::HasLongSplash("adventure"));
  EXPECT_FALSE(DesignNews::HasLongSplash("sea"));
  // Differs from a listed identifier only by its capital letter, so it must get the answer for no
  // design.
  EXPECT_FALSE(DesignNews::HasLongSplash("Cat"));
}

TEST(DesignNews, TheSnowWindowRunsOverTheNewYear) {
  // The bounds read as month × 100 + day, and the start is greater than the end, so the window
  // wraps over the year's end: 15 January (115) is up to 229 and 10 December (1210) is from 1201
  // on, but 1 March (301) lies in the gap.
  EXPECT_EQ(Designs::DesignTable::SeasonOf("snow"), std::make_pair(1201, 229));
  EXPECT_EQ(Designs::DesignTable::SeasonOf("camp"), std::nullopt);
  // The look offers it inside that window, over seasons made as the program makes them.
  const ThemeDesign seasons({[](const std::string& id) -> std::optional<ThemeDesign::Window> {
                               if (auto w = Designs::DesignTable::SeasonOf(id)) return ThemeDesign::Window{w->first, w->second};
                               return std::nullopt;
                             },
                             [](const std::string&) -> std::optional<std::string> { return std::nullopt; }});
  EXPECT_TRUE(seasons.InSeasonOn("snow", 2027, 1, 15));
  EXPECT_TRUE(seasons.InSeasonOn("snow", 2026, 12, 10));
  EXPECT_FALSE(seasons.InSeasonOn("snow", 2027, 3, 1));
}

TEST(DesignNews, CardStylesAndProtocolColoursAreReadableForEveryDesign) {
  for (const auto& id : AllDesigns())
    for (bool light : {false, true}) {
      auto colours = DesignNews::ProtocolColoursOf(id, light);
      const bool paired = DesignNews::CardStyleOf(id) == DesignNews::PairedStyle;
      // The paired style needs a start and an end colour for each of the 4 host colour indexes,
      // hence 8 texts; every other style has 4.
      EXPECT_EQ(colours.size(), paired ? 8u : 4u) << id;
      for (const auto& c : colours) EXPECT_TRUE(Ui::ParseColour(c)) << id << " " << c;
    }
  EXPECT_EQ(DesignNews::CardStyleOf("ribbons"), DesignNews::PairedStyle);
  EXPECT_EQ(DesignNews::CardStyleOf("trace"), "trace");
  EXPECT_EQ(DesignNews::CardStyleOf("nope"), DesignNews::DefaultStyle);
  // An unknown design still gets a card style but no colours, so a caller must check for an empty
  // list before indexing it.
  EXPECT_TRUE(DesignNews::ProtocolColoursOf("nope", true).empty());
}

TEST(DesignNews, EveryTextGetsAMarkAndOnlyMarkedDesignsShowOne) {
  for (const auto& id : AllDesigns()) {
    auto m = DesignNews::MarkFor(id);
    EXPECT_FALSE(m.iconPath.empty()) << id;
    if (m.iconPath != DesignNews::NoMark && !m.useAccent) {
      // A mark that is shown without the accent needs a dark colour that parses; leaves and
      // code-rain are the two designs exempt from this.
      EXPECT_TRUE((m.darkColour && Ui::ParseColour(*m.darkColour)) || id == "leaves" || id == "code-rain") << id;
    }
  }
  struct Case {
    const char* id;
    bool shown;
    double angle, scale, angle2;
    bool accent;
  } cases[] = {
      {"default", false, 0, 0.75, 0, false}, {"nope", false, 0, 0.75, 0, false}, {"mesh", false, 0, 0.75, 0, false},
      {"trace", false, 0, 1.0, 0, true},     {"fossildig", true, -35, 0.8, -35, false},
      {"leaves", true, 35, 0.85, 145, false}, {"pet", true, 0, 0.72, -35, false},
      {"metro", true, 0, 0.95, 0, false},
  };
  // The rows for default, nope and mesh hold the values of a mark that is not shown. The trace row
  // proves that a hidden mark can still differ from those: it uses the accent and a second-form
  // scale of 1.0.
  for (const auto& c : cases) {
    auto m = DesignNews::MarkFor(c.id);
    EXPECT_EQ(m.iconPath != DesignNews::NoMark, c.shown) << c.id;
    EXPECT_DOUBLE_EQ(m.angle, c.angle) << c.id;
    EXPECT_DOUBLE_EQ(m.form2Scale, c.scale) << c.id;
    EXPECT_DOUBLE_EQ(m.form2Angle, c.angle2) << c.id;
    EXPECT_EQ(m.useAccent, c.accent) << c.id;
    EXPECT_FALSE(m.form2Colour) << c.id;
  }
  // Two pairs share their shapes.
  EXPECT_EQ(DesignNews::MarkFor("arcade").iconPath, DesignNews::MarkFor("adventure").iconPath);
  EXPECT_EQ(DesignNews::MarkFor("arcade").form2IconPath, DesignNews::MarkFor("adventure").form2IconPath);
  EXPECT_EQ(DesignNews::MarkFor("sky").iconPath, DesignNews::MarkFor("sunrise").iconPath);
}

}  // namespace
}  // namespace Pylonar::UI
