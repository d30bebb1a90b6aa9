// The index's texts and the catch card's badges; the length and weight texts.
#include "main/play/fish/fish_labels.h"

#include <gtest/gtest.h>

namespace Pylonar::Play::Fish {
namespace {

// Works on a copy of kind 1, so the table itself keeps its season and hour.
FishKind With(int season, int timeOfDay) {
  FishKind k = *FishKinds::Find(1);
  k.Season = season;
  k.TimeOfDay = timeOfDay;
  return k;
}

TEST(FishLabels, WhereText) {
  // Zero adds no text, while a value past the known ones reads as the last of its list: season 7
  // gives winter and hour 9 gives dawn. When both are set, the season comes first.
  struct Row {
    int season, time;
    std::string text;
  } rows[] = {
      {0, 0, "언제든지"}, {1, 0, "봄"},       {2, 0, "여름"},        {3, 0, "가을"},
      {4, 0, "겨울"},     {7, 0, "겨울"},     {0, 1, "밤"},          {0, 2, "새벽"},
      {0, 9, "새벽"},     {4, 1, "겨울 · 밤"}, {2, 2, "여름 · 새벽"},
  };
  for (const Row& r : rows) EXPECT_EQ(FishLabels::WhereText(With(r.season, r.time)), r.text) << r.season << r.time;
}

TEST(FishLabels, RankTitles) {
  // A set drops duplicates, so a size of 6 proves that the titles for 0 to 5 milestones all
  // differ.
  std::set<std::string> titles;
  for (int m = 0; m <= 5; ++m) titles.insert(FishLabels::RankTitle(m));
  EXPECT_EQ(titles.size(), 6u);
  EXPECT_EQ(FishLabels::RankTitle(9), FishLabels::RankTitle(5));
  EXPECT_EQ(FishLabels::RankTitle(-1), FishLabels::RankTitle(5));
}

TEST(FishLabels, BadgesAreTheFirstThreeThatHold) {
  auto labels = [](const Catch& c) {
    std::vector<std::string> out;
    for (const auto& b : FishLabels::Badges(c)) out.push_back(b.Label);
    return out;
  };
  Catch first;
  first.Kind = *FishKinds::Find(1);
  // Exactly three flags hold here, so all three show. Shiny, set below, goes in front and pushes
  // out the last one, big.
  first.New = first.Huge = first.Big = true;
  EXPECT_EQ(labels(first), (std::vector<std::string>{"새 종류", "초대형", "대물"}));
  first.Shiny = true;
  EXPECT_EQ(labels(first), (std::vector<std::string>{"황금빛", "새 종류", "초대형"}));
  EXPECT_EQ(FishLabels::Badges(first)[0].Colour, FishRules::Colour(4));

  Catch later;
  later.Kind = *FishKinds::Find(2);
  later.Big = later.Record = true;
  EXPECT_EQ(labels(later), (std::vector<std::string>{"대물", "최고 기록"}));
  // Huge and big share a colour; the trophy wears rarity 1's.
  later.Huge = later.Trophy = true;
  // Huge, big, trophy and record now hold, so record is cut and index 2 is the trophy.
  auto b = FishLabels::Badges(later);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].Colour, b[1].Colour);
  EXPECT_EQ(b[2].Colour, FishRules::RarityColor(1));

  Catch junk;
  junk.Junk = 2;
  junk.New = junk.Big = true;
  EXPECT_TRUE(FishLabels::Badges(junk).empty());
}

TEST(FishRules, NumbersAndTables) {
  EXPECT_EQ(FishRules::FormatNumber(30), "30 cm");
  // 30.25 is exact in binary and so a true tie, which goes to the even digit: 30.2 and not 30.3.
  EXPECT_EQ(FishRules::FormatNumber(30.25), "30.2 cm");
  EXPECT_EQ(FishRules::FormatNumber(12.5), "12.5 cm");
  EXPECT_EQ(FishRules::FormatWeight(1), "1.0 kg");
  EXPECT_EQ(FishRules::FormatWeight(12.34), "12.3 kg");
  // The unit is chosen before any rounding: 0.9999 kg is below 1, so it is cut to 999 g and does
  // not become 1.0 kg.
  EXPECT_EQ(FishRules::FormatWeight(0.9999), "999 g");
  EXPECT_EQ(FishRules::FormatWeight(0.0004), "0 g");
  EXPECT_EQ(FishRules::RarityName(-3), FishRules::RarityName(0));
  EXPECT_EQ(FishRules::RarityName(9), FishRules::RarityName(4));
  EXPECT_EQ(FishRules::RarityColor(3), FishRules::Colour(3));
  EXPECT_EQ(FishRules::RarityColor(7), FishRules::RarityColor(4));
  EXPECT_EQ(FishRules::Colour(0), 0xFF3A8FC8u);

  FishLog log;
  struct Row {
    // The rows test the limits: 9 and 10 kinds for the first milestone and colour 1, 90 and 100
    // for the last milestone, which also opens colour 4.
    int caught, milestones;
    bool colour1, colour4;
  } rows[] = {{0, 0, false, false}, {9, 0, false, false}, {10, 1, true, false},
              {59, 2, true, false}, {90, 4, true, false}, {100, 5, true, true}};
  for (const Row& r : rows) {
    log.Entries.clear();
    for (int id = 1; id <= r.caught; ++id) log.Entries[id] = FishEntry{};
    EXPECT_EQ(FishRules::MilestonesReached(log), r.milestones) << r.caught;
    EXPECT_TRUE(FishRules::ColourUnlocked(log, 0));
    EXPECT_EQ(FishRules::ColourUnlocked(log, 1), r.colour1) << r.caught;
    EXPECT_EQ(FishRules::ColourUnlocked(log, 4), r.colour4) << r.caught;
    EXPECT_FALSE(FishRules::ColourUnlocked(log, 5));
  }
}

}  // namespace
}  // namespace Pylonar::Play::Fish
