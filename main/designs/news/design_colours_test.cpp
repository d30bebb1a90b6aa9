/*
 * Checks the colour tables that DesignColours builds: which designs and modes get one, which keys
 * it holds, and how its values behave across all the designs. Designs lists the designs under test
 * from the design table, and Entry reads one numbered colour through Build and Keys. A small
 * design source hands the same tables to the look, so one test sees the colours as the interface
 * would resolve them. That test sets the look's shared source and must put it back; the others
 * only compare returned values.
 */
#include "main/designs/news/design_colours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "main/designs/registry/design_table.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace Pylonar::Designs {
namespace {

using UI::Look;
using UI::Ui;

const std::vector<std::string> Modes = {Look::Dark, Look::Light, Look::Dark2};

// Leaves the default design out, because Build gives it an empty table and Entry would then throw.
std::vector<std::string> Designs() {
  std::vector<std::string> out;
  for (const auto& row : DesignTable::Rows())
    if (std::string(row.id) != DesignTable::Default) out.push_back(row.id);
  return out;
}

// Entries count from 1, as in the numbered list of base colours, while the array counts from 0:
// entry 24, the accent, is Keys()[23]. The at() call throws on an empty table, so the design and
// mode must be ones Build knows.
std::string Entry(const std::string& design, const std::string& mode, int entry) {
  return DesignColours::Build(design, mode).at(DesignColours::Keys()[entry - 1]);
}

TEST(DesignColours, EveryDesignButTheDefaultHasAllKeysInEachModeAndNothingElseHasAny) {
  const auto keys = DesignColours::Keys();
  const std::set<std::string> keySet(keys.begin(), keys.end());
  // Build stores its values in a map under these keys, so two equal base colours would fall
  // together and leave a table with fewer than Count entries.
  ASSERT_EQ(keySet.size(), size_t(DesignColours::Count)) << "no base colour twice";
  ASSERT_EQ(Designs().size(), 40u);
  for (const auto& design : Designs())
    for (const auto& mode : Modes) {
      auto table = DesignColours::Build(design, mode);
      std::set<std::string> got;
      for (const auto& [key, value] : table) {
        got.insert(key);
        EXPECT_TRUE(Ui::ParseColour(value)) << design << " " << mode << " " << key << " " << value;
      }
      EXPECT_EQ(got, keySet) << design << " " << mode;
    }
  // Both texts are compared exactly, so a change of case or a trailing space is enough to get the
  // empty table, just like a missing value.
  struct Case {
    std::optional<std::string> design, mode;
  } empty[] = {{DesignTable::Default, Look::Dark}, {"unknown", Look::Dark}, {std::nullopt, Look::Light},
               {"ink", "Light"},                   {"ink", "DARK"},        {"ink", std::nullopt},
               {"ink", ""},                        {"Ink", Look::Dark},    {"ink ", Look::Dark}};
  for (const auto& k : empty)
    EXPECT_TRUE(DesignColours::Build(k.design, k.mode).empty()) << k.design.value_or("(none)") << " "
                                                                << k.mode.value_or("(none)");
}

TEST(DesignColours, EachCallGivesATableOfItsOwn) {
  auto a = DesignColours::Build("neon", Look::Dark), b = DesignColours::Build("neon", Look::Dark);
  EXPECT_EQ(a, b);
  // One value is changed and one key dropped in the first copy; a fresh Build must still equal the
  // untouched second copy.
  a.begin()->second = "#123456";
  a.erase(std::prev(a.end()));
  EXPECT_EQ(DesignColours::Build("neon", Look::Dark), b);
}

TEST(DesignColours, TheKeysAreTheKitTonesAsTheLookWritesThem) {
  const auto keys = DesignColours::Keys();
  // entry -> the kit tone whose colour it is
  const std::pair<int, UI::Tone> tones[] = {
      {1, Ui::BackgroundTone}, {2, Ui::BandTone},   {3, Ui::CardTone},  {5, Ui::SubtleTone},  {6, Ui::LineTone},
      {21, Ui::TextTone},      {24, Ui::AccentTone}, {26, Ui::SubTone}, {27, Ui::FaintTone},  {28, Ui::HighlightTone},
      {29, Ui::BodyTone},      {32, Ui::HintTone},  {33, Ui::WarningTone}};
  for (const auto& [entry, tone] : tones) EXPECT_EQ(keys[entry - 1], Look::KeyText(tone.argb)) << entry;
  // The danger and success tones and the host labels mean the same in every design.
  for (UI::Tone kept : {Ui::DangerTone, Ui::OkTone})
    EXPECT_EQ(std::count(keys.begin(), keys.end(), Look::KeyText(kept.argb)), 0);
  for (UI::Tone label : Ui::LabelTones()) EXPECT_EQ(std::count(keys.begin(), keys.end(), Look::KeyText(label.argb)), 0);
}

// The look resolves the kit's tones through a design's table, so the design recolours them.
class TablesSource final : public UI::DesignSource {
 public:
  bool Known(const std::string&) override { return true; }
  bool InSeason(const std::string&) override { return true; }
  std::map<std::string, std::string> Palette(const std::string& d, const std::string& m) override {
    return DesignColours::Build(d, m);
  }
  double Roundness(const std::string&) override { return 1.0; }
};

TEST(DesignColours, TheLookRecoloursTheToneButKeepsItsAlpha) {
  // The source is shared by every Look, so it is taken out again at the end. A failed EXPECT does
  // not leave the test, so that last step is still reached.
  Look::SetDesignSource(std::make_shared<TablesSource>());
  for (const auto& mode : Modes) {
    Look plain(Look::DefaultDesign, mode), ink("ink", mode);
    const uint32_t card = Ui::CardTone.argb;
    EXPECT_NE(ink.Resolve(card), plain.Resolve(card)) << mode;
    // Only the low 24 bits are compared, since a table value carries no alpha.
    EXPECT_EQ(ink.Resolve(card) & 0xFFFFFFu, *Ui::ParseColour(Entry("ink", mode, 3)) & 0xFFFFFFu) << mode;
    // Alpha is the top byte of the colour, so the shift leaves just the 30 that was put in.
    EXPECT_EQ(ink.Resolve(Ui::CardTone.WithAlpha(30).argb) >> 24, 30u);
    EXPECT_EQ(ink.Resolve(Ui::DangerTone.argb), plain.Resolve(Ui::DangerTone.argb)) << mode;
  }
  Look::SetDesignSource(nullptr);
}

TEST(DesignColours, TheValuesFollowTheirPatterns) {
  const auto designs = Designs();
  // The third mode keeps the background, the input and the menu one black in every design.
  std::set<std::string> black;
  // These 3 entries in 40 designs give 120 values, and the set has a single member only if all of
  // them agree.
  for (const auto& d : designs)
    for (int e : {1, 19, 20}) black.insert(Entry(d, Look::Dark2, e));
  EXPECT_EQ(black, std::set<std::string>{"#000000"});
  // 29 designs keep white paper in the light mode (card, knob, panel); the others tint it.
  int white = 0;
  for (const auto& d : designs) {
    // Paper is all or nothing: either the three entries are all pure white or none is. In ink's
    // light mode each is white moved 7% towards the tint, #EFEFEF; for red, 255 - 0.07 * 225 =
    // 239.25, stored as 239.
    std::set<std::string> paper{Entry(d, Look::Light, 3), Entry(d, Look::Light, 15), Entry(d, Look::Light, 16)};
    if (paper == std::set<std::string>{"#FFFFFF"}) ++white;
    else EXPECT_EQ(paper.count("#FFFFFF"), 0u) << d;
  }
  EXPECT_EQ(white, 29);
  // The hint tone: one colour in 33 designs in both dark modes; two colours cover 38 in light.
  std::map<std::string, int> dark, light;
  for (const auto& d : designs) {
    // A design counts only if both dark modes share its hint. Seven designs mix a hint from their
    // own tint, which leaves 33 of 40 on the shared one.
    if (Entry(d, Look::Dark, 32) == Entry(d, Look::Dark2, 32)) ++dark[Entry(d, Look::Dark, 32)];
    ++light[Entry(d, Look::Light, 32)];
  }
  std::vector<int> counts;
  for (const auto& [v, n] : dark) counts.push_back(n);
  EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), 33);
  std::vector<int> lightCounts;
  for (const auto& [v, n] : light) lightCounts.push_back(n);
  // Sorting through reverse iterators puts the largest counts first. The two shared light hints,
  // one for white paper and one for tinted, cover every design but two.
  std::sort(lightCounts.rbegin(), lightCounts.rend());
  ASSERT_GE(lightCounts.size(), 2u);
  EXPECT_EQ(lightCounts[0] + lightCounts[1], 38);
  // Designs differ from each other where it shows: the accent.
  std::set<std::string> accents;
  for (const auto& d : designs) accents.insert(Entry(d, Look::Dark, 24));
  EXPECT_GE(accents.size(), 35u);
}

}  // namespace
}  // namespace Pylonar::Designs
