// The catch rules with a scripted random source: the order of the draws, junk, the rare catch
// after a run of common ones, rarity and kind weights by hour and season, length, weight and
// badges; and how catches enter the log.
#include "main/play/fish/fish_rolls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>
#include <stdexcept>

namespace Pylonar::Play::Fish {
namespace {

using namespace FishRolls;

// Hands out the scripted values in order and records which kind of draw was asked.
class Script final : public FishRandom {
 public:
  Script(std::deque<double> u, std::deque<int> below = {}) : u_(std::move(u)), below_(std::move(below)) {}
  double Uniform() override {
    if (u_.empty()) throw std::logic_error("no value left");
    asked += 'u';
    const double v = u_.front();
    u_.pop_front();
    return v;
  }
  int Below(int n) override {
    if (below_.empty()) throw std::logic_error("no index left");
    asked += 'i' + std::to_string(n);
    const int v = below_.front();
    below_.pop_front();
    return v;
  }
  bool Spent() const { return u_.empty() && below_.empty(); }
  std::string asked;

 private:
  std::deque<double> u_;
  std::deque<int> below_;
};

const FishKind& Kind(int id) { return *FishKinds::Find(id); }

TEST(FishRolls, RarityTiersWithAndWithoutPity) {
  struct Row {
    double u;
    bool pity;
    int tier;
  };
  for (const Row& r : std::initializer_list<Row>{{0, false, 0},      {0.5499, false, 0}, {0.5501, false, 1},
                                                 {0.8299, false, 1}, {0.8301, false, 2}, {0.9499, false, 2},
                                                 {0.9501, false, 3}, {0.9899, false, 3}, {0.9901, false, 4},
                                                 {0.99999, false, 4}, {0, true, 2},     {0.70, true, 2},
                                                 {0.71, true, 3},    {0.94, true, 3},   {0.95, true, 4}}) {
    Script s({r.u});
    EXPECT_EQ(RollRarity(s, r.pity), r.tier) << r.u << " pity " << r.pity;
  }
}

TEST(FishRolls, KindWeightsFollowHourAndSeason) {
  auto kind = [](int rarity, int time, int season) {
    FishKind k;
    k.Id = 1;
    k.Rarity = rarity;
    k.TimeOfDay = time;
    k.Season = season;
    return k;
  };
  struct Row {
    FishKind k;
    int hour, month;
    double weight;
  };
  for (const Row& r : std::initializer_list<Row>{
           {kind(0, 0, 0), 12, 6, 1},   {kind(0, 1, 0), 20, 6, 3},   {kind(0, 1, 0), 4, 6, 3},
           {kind(0, 1, 0), 5, 6, 1},    {kind(0, 1, 0), 19, 6, 1},   {kind(0, 2, 0), 5, 6, 3},
           {kind(0, 2, 0), 7, 6, 3},    {kind(0, 2, 0), 8, 6, 1},    {kind(0, 0, 2), 12, 7, 3},
           {kind(0, 0, 2), 12, 9, 0.5}, {kind(0, 0, 4), 12, 12, 3},  {kind(0, 0, 4), 12, 1, 3},
           {kind(0, 0, 4), 12, 2, 3},   {kind(0, 0, 4), 12, 3, 0.5}, {kind(0, 1, 4), 23, 1, 9},
           {kind(4, 1, 0), 12, 6, 0},   {kind(4, 1, 2), 12, 7, 0},   {kind(4, 1, 0), 22, 6, 3},
           {kind(4, 2, 0), 12, 6, 1},   {kind(0, 0, 7), 12, 6, 3}}) {
    EXPECT_DOUBLE_EQ(KindWeight(r.k, r.hour, r.month), r.weight)
        << "time " << r.k.TimeOfDay << " season " << r.k.Season << " rarity " << r.k.Rarity << " at " << r.hour
        << "h month " << r.month;
  }
}

TEST(FishRolls, KindPickWalksThePoolByWeight) {
  // Rarity 4 by day in June: 96 (1), 97 (summer, 3), 98 and 99 (night only, 0), 100 (1).
  struct Row {
    double u;
    int hour;
    int id;
  };
  for (const Row& r : std::initializer_list<Row>{
           {0, 12, 96}, {0.19, 12, 96}, {0.21, 12, 97}, {0.79, 12, 97}, {0.81, 12, 100}, {0.9999, 12, 100},
           // At night 98 weighs 3 and 99 (winter) 1.5: total 9.5.
           {0.43, 23, 98}, {0.74, 23, 99}, {0.9, 23, 100}}) {
    Script s({r.u});
    EXPECT_EQ(PickKind(s, 4, r.hour, 6).Id, r.id) << r.u << " at " << r.hour;
  }
  // By day a pool of night-only rare kinds weighs nothing: one is taken at random.
  std::vector<FishKind> nightOnly = {Kind(98), Kind(99)};
  Script fallback({}, {1});
  EXPECT_EQ(PickKindFrom(fallback, nightOnly, 4, 12, 6).Id, 99);
  EXPECT_EQ(fallback.asked, "i2");
}

TEST(FishRolls, DrawOrderJunkAndPity) {
  FishLog log;
  // Junk: u below 0.08, then the junk index below 5.
  {
    Script s({0.079}, {3});
    int pity = 4;
    Catch c = Roll(s, 12, 6, "desk", log, pity);
    EXPECT_FALSE(c.Kind);
    EXPECT_EQ(c.Junk, 3);
    EXPECT_EQ(c.Spot, "desk");
    EXPECT_EQ(c.Size, 0);
    EXPECT_EQ(pity, 5);
    EXPECT_EQ(s.asked, "ui5");
  }
  // A fish: junk, rarity, kind, length, gold, in that order.
  {
    Script s({0.08, 0.0, 0.0, 0.0, 0.9});
    int pity = 4;
    Catch c = Roll(s, 12, 6, "desk", log, pity);
    ASSERT_TRUE(c.Kind);
    EXPECT_EQ(c.Kind->Id, 1);
    EXPECT_EQ(c.Junk, -1);
    EXPECT_EQ(c.Size, Kind(1).MinSize);
    EXPECT_EQ(pity, 5);
    EXPECT_TRUE(s.Spent());
    EXPECT_EQ(s.asked, "uuuuu");
  }
  // After 29 below rarity 2 there is no junk draw and the tier is 2..4; the run starts again.
  {
    Script s({0.0, 0.0, 0.5, 0.9});
    int pity = PityAfter;
    Catch c = Roll(s, 12, 6, "", log, pity);
    ASSERT_TRUE(c.Kind);
    EXPECT_EQ(c.Kind->Rarity, 2);
    EXPECT_EQ(pity, 0);
    EXPECT_TRUE(s.Spent());
  }
  // 28 is not yet enough: junk is still possible.
  {
    Script s({0.01}, {0});
    int pity = PityAfter - 1;
    EXPECT_FALSE(Roll(s, 12, 6, "", log, pity).Kind);
    EXPECT_EQ(pity, PityAfter);
  }
  // A rare catch without pity sets the run to 0.
  {
    Script s({0.5, 0.96, 0.0, 0.5, 0.9});
    int pity = 12;
    EXPECT_EQ(Roll(s, 12, 6, "", log, pity).Kind->Rarity, 3);
    EXPECT_EQ(pity, 0);
  }
}

TEST(FishRolls, LengthWeightAndBadges) {
  // Kind 1 (8..38 cm, body Std): u for length; g = u^2.5.
  auto roll = [](double u, double gold, const FishLog& log) {
    Script s({0.5, 0.0, 0.0, u, gold});
    int pity = 0;
    return Roll(s, 12, 6, "", log, pity);
  };
  FishLog empty;
  struct Row {
    double u;
    bool big, huge, trophy;
  };
  const double big = std::pow(0.75, 0.4), huge = std::pow(0.93, 0.4), trophy = std::pow(22.3 / 30, 0.4);
  for (const Row& r : std::initializer_list<Row>{{0.5, false, false, false},
                                                 {trophy - 0.01, false, false, false},
                                                 {trophy + 0.001, false, false, true},
                                                 {big + 0.0005, true, false, true},
                                                 {huge - 0.0005, true, false, true},
                                                 {huge + 0.0005, true, true, true},
                                                 {0.99999, true, true, true}}) {
    Catch c = roll(r.u, 0.9, empty);
    ASSERT_EQ(c.Kind->Id, 1);
    const double g = std::pow(r.u, 2.5);
    EXPECT_NEAR(c.Size, 8 + 30 * g, 0.05) << r.u;
    EXPECT_DOUBLE_EQ(c.Size * 10, std::round(c.Size * 10)) << "one decimal at " << r.u;
    EXPECT_DOUBLE_EQ(c.Weight, 0.012 * c.Size * c.Size * c.Size / 1000);
    EXPECT_EQ(c.Big, r.big) << r.u;
    EXPECT_EQ(c.Huge, r.huge) << r.u;
    EXPECT_EQ(c.Trophy, r.trophy) << r.u;
    EXPECT_TRUE(c.New);
    EXPECT_FALSE(c.Record);
    EXPECT_FALSE(c.Shiny);
  }
  EXPECT_TRUE(roll(0.5, 0.0049, empty).Shiny);
  EXPECT_FALSE(roll(0.5, 0.005, empty).Shiny);
  // A later catch is a record only when strictly longer than the best.
  FishLog log;
  log.Entries[1] = FishEntry{2, 8.0, 1, "", 0};
  EXPECT_FALSE(roll(0, 0.9, log).Record);
  EXPECT_FALSE(roll(0, 0.9, log).New);
  EXPECT_TRUE(roll(0.5, 0.9, log).Record);
}

// A seeded run of many catches by day: never more than 29 in a row below rarity 2, no night-only
// legend, lengths within each kind's range, and about 8 % junk.
TEST(FishRolls, ASeededRunKeepsTheRules) {
  class Seeded final : public FishRandom {
   public:
    double Uniform() override { return std::uniform_real_distribution<double>(0, 1)(engine); }
    int Below(int n) override { return std::uniform_int_distribution<int>(0, n - 1)(engine); }
    std::mt19937 engine{157};
  } random;
  FishLog log;
  int pity = 0, run = 0, longest = 0, junk = 0;
  constexpr int Catches = 20000;
  for (int i = 0; i < Catches; ++i) {
    const Catch c = Roll(random, 13, 1, "", log, pity);
    AddCatch(log, c, i);
    const int rarity = c.Kind ? c.Kind->Rarity : 0;
    run = rarity < 2 ? run + 1 : 0;
    longest = std::max(longest, run);
    ASSERT_EQ(pity, run);
    if (!c.Kind) {
      ++junk;
      ASSERT_GE(c.Junk, 0);
      ASSERT_LT(c.Junk, FishKinds::JunkCount);
      continue;
    }
    ASSERT_FALSE(c.Kind->Rarity == 4 && c.Kind->TimeOfDay == 1) << c.Kind->Id;
    ASSERT_GE(c.Size, c.Kind->MinSize);
    ASSERT_LE(c.Size, c.Kind->MaxSize);
  }
  EXPECT_EQ(longest, PityAfter) << "the run reaches the limit and no further";
  EXPECT_GT(longest, 20);
  EXPECT_NEAR(static_cast<double>(junk) / Catches, 0.08, 0.01);
}

TEST(FishRolls, LengthsRoundHalvesToEven) {
  // Kind 4 is 2..4 cm long.
  for (auto [g, size] : std::initializer_list<std::pair<double, double>>{
           {0.0, 2.0}, {0.125, 2.2}, {0.375, 2.8}, {0.5, 3.0}, {1.0, 4.0}})
    EXPECT_DOUBLE_EQ(LengthAt(Kind(4), g), size) << g;
}

TEST(FishRolls, CatchesEnterTheLog) {
  FishLog log;
  auto fish = [](int id, double size, bool gold, const char* spot) {
    Catch c;
    c.Kind = Kind(id);
    c.Size = size;
    c.Shiny = gold;
    c.Spot = spot;
    return c;
  };
  EXPECT_FALSE(Biggest(log));
  EXPECT_EQ(FishRules::MilestonesReached(log), 0);
  AddCatch(log, fish(5, 12.5, false, "desk"), 100);
  AddCatch(log, fish(5, 10.0, true, "laptop"), 200);
  AddCatch(log, fish(5, 14.0, false, "nas"), 300);
  EXPECT_EQ(*log.EntryOf(5), (FishEntry{3, 14.0, 100, "desk", 1}));
  Catch junk;
  junk.Junk = 2;
  AddCatch(log, junk, 400);
  AddCatch(log, junk, 500);
  EXPECT_EQ(log.Junk, (std::map<int, int>{{2, 2}}));
  EXPECT_EQ(log.Caught(), 1);
  // Equal bests: the lower id wins, whichever was entered first.
  AddCatch(log, fish(9, 14.0, false, ""), 600);
  AddCatch(log, fish(3, 14.0, false, ""), 700);
  auto big = Biggest(log);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->first.Id, 3);
  EXPECT_EQ(big->second, 14.0);
  AddCatch(log, fish(9, 14.1, false, ""), 800);
  EXPECT_EQ(Biggest(log)->first.Id, 9);
  for (int id = 10; log.Caught() < 9; ++id) AddCatch(log, fish(id, 1, false, ""), 1);
  EXPECT_EQ(FishRules::MilestonesReached(log), 0);
  AddCatch(log, fish(40, 1, false, ""), 1);
  EXPECT_EQ(FishRules::MilestonesReached(log), 1);
  for (int id = 1; id <= 100; ++id) AddCatch(log, fish(id, 1, false, ""), 1);
  EXPECT_EQ(FishRules::MilestonesReached(log), 5);
}

}  // namespace
}  // namespace Pylonar::Play::Fish
