// The constant tables: lengths, sums and the values other rules rely on; the sprite set's
// sizes; the attack-pose loop.
#include "main/play/adventure/adv_data.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

namespace Pylonar::Play {
namespace {

template <class T, size_t N>
long long Sum(const std::array<T, N>& a) {
  return std::accumulate(a.begin(), a.end(), 0LL);
}

TEST(AdvData, RuleTables) {
  using namespace AdvData;
  EXPECT_EQ(Sum(StripMarks), 200);
  EXPECT_EQ(Sum(RarityWeights), 995);
  EXPECT_EQ(Sum(ForgeGold), 56665);
  EXPECT_EQ(Sum(ForgeGems), 35);
  EXPECT_EQ(Sum(TalentValues), 210);
  EXPECT_EQ(Sum(CreatureSheetOf), 1114);
  EXPECT_EQ(Sum(ShinyBases), 2583);
  // Tables whose literal lists could fall short of their length without a compile error.
  EXPECT_EQ(SkillValueB[20], 0.0);
  EXPECT_EQ(SkillValueB[21], 4.0);
  EXPECT_EQ(SkillValueB[26], 25.0);
  EXPECT_EQ(SkillValueA[26], 4.0);
  EXPECT_EQ(Quests[159], 20000);
  EXPECT_EQ(Quests[156], 20);
  EXPECT_EQ(CreatureSheetOf[111], 17);
  EXPECT_EQ(ShinyBases[49], 110);
  EXPECT_EQ(LegendBonus[31], 25);
  EXPECT_EQ(TowerUpgradeBonus[19], 15);

  // Every creature sheet is used; the shiny bases are distinct regular creatures in order.
  std::set<int> sheets(CreatureSheetOf.begin(), CreatureSheetOf.end());
  EXPECT_EQ(sheets.size(), 25u);
  EXPECT_TRUE(std::is_sorted(ShinyBases.begin(), ShinyBases.end()));
  EXPECT_LT(ShinyBases.back(), 112);
  // Quests: reward kinds 0..2, each quest's target at least 1.
  for (size_t q = 0; q < 40; ++q) {
    EXPECT_GE(Quests[q * 4 + 1], 1) << q;
    EXPECT_LE(Quests[q * 4 + 2], 2) << q;
  }
}

TEST(AdvData, SpriteSet) {
  const AdvData::Art& art = AdvData::Sprites();
  EXPECT_EQ(art.Count(), 165u);
  EXPECT_EQ(art.CreatureSheets.size(), 25u);
  EXPECT_EQ(art.CreaturePalettes.size(), 112u);
  EXPECT_EQ(art.ShinyPalettes.size(), 50u);
  EXPECT_EQ(art.SpecialSheets.size(), 16u);
  EXPECT_EQ(art.Singles.size(), 26u);
  EXPECT_EQ(art.ItemSprites.size(), 72u);
  EXPECT_EQ(art.PetSprites.size(), 12u);

  auto all = [&](auto&& check) {
    for (const auto* list : {&art.CreatureSheets, &art.SpecialSheets, &art.Singles, &art.SwingFrames, &art.HitFrames,
                             &art.CritFrames, &art.BurstFrames, &art.ItemSprites, &art.DesignSprites, &art.PetSprites}) {
      for (const Spr& s : *list) check(s);
    }
  };
  all([](const Spr& s) {
    EXPECT_EQ(s.Rows.size(), static_cast<size_t>(s.Width * s.Height)) << s.Printed();
    EXPECT_GE(s.Width, 7);
    EXPECT_LE(s.Width, 34);
    EXPECT_NE(s.Rows.find_first_not_of('.'), std::string::npos) << "not blank";
  });
  for (const Spr& s : art.CreatureSheets) {
    EXPECT_EQ(s.Width, 18);
    EXPECT_FALSE(s.Palette);
  }
  EXPECT_EQ(art.SpecialSheets[2].Height, 20);
  EXPECT_EQ(art.SpecialSheets[12].Width, 34);
  EXPECT_EQ(art.SpecialSheets[12].Height, 30);
  EXPECT_EQ(art.ChestSprite().Width, 14);
  EXPECT_EQ(art.ChestSprite().Height, 10);
  EXPECT_EQ(art.CoinSprite().Width, 10);
  EXPECT_EQ(art.Singles[0].Rows, art.Singles[1].Rows);
  EXPECT_NE(art.Singles[0].Palette, art.Singles[1].Palette);
  EXPECT_EQ(art.ItemSprite(1, 6).Rows, art.ItemSprite(1, 7).Rows);
  EXPECT_EQ(art.ItemSprite(0, 4).Width, 13);
  EXPECT_EQ(art.ItemSprite(0, 4).Height, 13);
  EXPECT_EQ(art.ItemSprite(5, 0).Rows, art.ItemSprite(5, 7).Rows);
  EXPECT_NE(art.ItemSprite(5, 0).Palette, art.ItemSprite(5, 7).Palette);
  EXPECT_EQ(art.HitFrames[0].Palette, art.BurstFrames[3].Palette);
}

TEST(AdvData, AttackPose) {
  // stop = clamp(80 - 10 + 4, 0, 200) = 74.
  const auto at = [](double t) { return AdvData::AttackPose(t, 0, 200, 80, 10, 2); };
  const AdvData::Pose strike = at(1.2);
  EXPECT_EQ(strike.HeroFrame, 5);
  EXPECT_DOUBLE_EQ(strike.HeroX, 74);
  const AdvData::Pose rest = at(3.2);
  EXPECT_EQ(rest.HeroFrame, 0);
  EXPECT_DOUBLE_EQ(rest.HeroX, 200);
  EXPECT_EQ(rest.FoeAlpha, 0);
  EXPECT_EQ(at(1.4).HeroFrame, 6);
  EXPECT_DOUBLE_EQ(at(0.55).HeroX, 37);
  EXPECT_DOUBLE_EQ(at(0.0).FoeLift, 14);
  EXPECT_DOUBLE_EQ(at(0.15).FoeAlpha, 0.5);
  EXPECT_TRUE(at(1.46).FoeFlash);
  EXPECT_FALSE(at(1.53).FoeFlash);
  EXPECT_DOUBLE_EQ(at(1.75).FoeX, 84);

  // The loop repeats every 3.6 s except the walking frame and the bob, which follow time.
  for (double t : {0.2, 1.2, 1.5, 2.0, 3.3}) {
    const AdvData::Pose a = at(t), b = at(t + 3.6);
    EXPECT_NEAR(a.HeroX, b.HeroX, 1e-9) << t;
    EXPECT_NEAR(a.FoeX, b.FoeX, 1e-9) << t;
    EXPECT_NEAR(a.FoeAlpha, b.FoeAlpha, 1e-9) << t;
    EXPECT_EQ(a.FoeFlash, b.FoeFlash) << t;
  }
  // With the right end left of the left one the hero stops at the left.
  EXPECT_DOUBLE_EQ(AdvData::AttackPose(1.2, 50, 10, 80, 10, 2).HeroX, 50);
}

}  // namespace
}  // namespace Pylonar::Play
