// The next-step hints of one state at one time: each condition on its own, its boundary, and
// all of them together in kind order.
#include "main/play/adventure/adv_now.h"

#include <gtest/gtest.h>

#include <functional>

namespace Pylonar::Play {
namespace {

using AdvNow::Hint;
// A fixed time handed to Items keeps the boss boundary independent of the machine's clock.
constexpr int64_t Now = 1'700'000'000'000;

// A state that gives no hint by itself: a class is chosen and 30 steps are done, the lowest count
// at which chests are hinted.
AdvState Hero() {
  AdvState s;
  s.HeroClass = 0;
  s.Steps = 30;
  return s;
}

TEST(AdvNow, EachHintAndItsBoundary) {
  struct Row {
    const char* what;
    std::function<void(AdvState&)> set;
    std::vector<Hint> want;
  };
  const Row rows[] = {
      {"nothing to do", [](AdvState&) {}, {}},
      {"three chests", [](AdvState& s) { s.Chests.assign(3, {0, 0, 1, 0}); }, {{0, 3}}},
      {"chests before the thirtieth step",
       [](AdvState& s) {
         s.Chests.assign(3, {0, 0, 1, 0});
         // Only this step count differs from the row above.
         s.Steps = 29;
       },
       {}},
      {"gear that can be upgraded",
       [](AdvState& s) {
         // The same item returns in the next row without gold, which shows that the gold decides.
         s.Gear[1] = Item{1, 3, 0, 1, 10, 1, false};
         s.Gold = 1'000'000'000;
       },
       {{1, 0}}},
      {"gear without the gold", [](AdvState& s) { s.Gear[1] = Item{1, 3, 0, 1, 10, 1, false}; }, {}},
      {"boss ready now",
       [](AdvState& s) {
         s.BossReady = true;
         // Equal to the time asked about, so the boss is still offered; the next row moves it one
         // millisecond on.
         s.BossRetryAt = Now;
       },
       {{2, 0}}},
      {"boss ready a millisecond from now",
       [](AdvState& s) {
         s.BossReady = true;
         s.BossRetryAt = Now + 1;
       },
       {}},
      {"a tower perk offered", [](AdvState& s) { s.TowerOffers = {2, 5}; }, {{3, 0}}},
      {"points to place by hand",
       [](AdvState& s) {
         s.HeroLevel = 5;
         // Level 5 with nothing placed leaves 5 points. The next row leaves the switch at its
         // default, which is on.
         s.AutoTalentsOn = false;
       },
       {{4, 5}}},
      {"points placed automatically", [](AdvState& s) { s.HeroLevel = 5; }, {}},
      {"a pet and none chosen", [](AdvState& s) { s.Pets = 1 << 3; }, {{5, 0}}},
      {"a pet that is chosen",
       [](AdvState& s) {
         // Bit 3 of Pets and ActivePet 3 name the same pet.
         s.Pets = 1 << 3;
         s.ActivePet = 3;
       },
       {}},
  };
  for (const auto& row : rows) {
    // Each row starts from a fresh state, so no row depends on another.
    AdvState s = Hero();
    row.set(s);
    EXPECT_EQ(AdvNow::Items(s, Now), row.want) << row.what;
  }
}

// The fields are set in another order than the hints are expected in, so the order must come from
// Items.
TEST(AdvNow, AllHintsInKindOrderAndNoneWithoutAHero) {
  AdvState s = Hero();
  s.HeroLevel = 4;
  s.AutoTalentsOn = false;
  s.Pets = 1;
  s.TowerOffers = {1};
  s.BossReady = true;
  s.Gear[2] = Item{2, 4, 0, 1, 10, 1, false};
  s.Gold = 1'000'000'000;
  s.Chests.assign(2, {0, 0, 1, 0});
  EXPECT_EQ(AdvNow::Items(s, Now), (std::vector<Hint>{{0, 2}, {1, 0}, {2, 0}, {3, 0}, {4, 4}, {5, 0}}));
  EXPECT_EQ(AdvNow::Text({0, 2}), "상자 2개 열기");
  EXPECT_EQ(AdvNow::Text({4, 4}), "특성 점수 4점 쓰기");

  // Everything else stays set, so the empty list is due to the class alone.
  s.HeroClass = -1;
  EXPECT_TRUE(AdvNow::Items(s, Now).empty());
}

}  // namespace
}  // namespace Pylonar::Play
