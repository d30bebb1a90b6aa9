// The small rules: sets and legends, blessings, talents, pets, skills, slots, day phase and
// the shared gear and bonus texts (with the source language's texts).
#include "main/play/adventure/adv_rules.h"

#include <gtest/gtest.h>

#include "main/play/adventure/adv_texts.h"

namespace Pylonar::Play {
namespace {

// Pieces and Legends are bit sets. A zone takes five piece bits and two legend bits, so a bit
// number gives both the zone and the place within it.
TEST(AdvSets, PicksAndCounts) {
  AdvState s;
  // Zone 2 begins at bit 2 * 5 = 10, and 31 sets its five bits.
  s.Pieces = int64_t{31} << 10;  // zone 2 complete
  AdvRng rng(3);
  const uint64_t before = rng.State();
  EXPECT_EQ(AdvSets::PickMissingPiece(s, 2, rng), -1);
  EXPECT_EQ(rng.State(), before) << "a complete set draws nothing";
  EXPECT_EQ(AdvState::PiecesOf(s.Pieces, 2), 5);
  EXPECT_EQ(s.CompleteSets(), 1);
  s.Pieces |= 0b11011;  // zone 0: only piece 2 missing
  // With one candidate left the answer is fixed, so this doesn't depend on the seed 3.
  EXPECT_EQ(AdvSets::PickMissingPiece(s, 0, rng), 2);

  // Zone 2 and zone 1 complete, only legend bit 1 of zone 0 missing.
  s.Legends = 0b111101;
  // Zones 2 and 1 own bits 4..5 and 2..3, which are full, so the search steps down to zone 0 and
  // finds bit 1 there.
  EXPECT_EQ(AdvSets::PickLegend(s, 2, rng), 1);
  s.Legends = 0b111111;
  EXPECT_EQ(AdvSets::PickLegend(s, 2, rng), -1);
  EXPECT_EQ(AdvSets::PickLegend(s, -1, rng), -1);

  EXPECT_EQ((Item{0, 1, 3, 4, 0, 0, true}).LegendIndex(), -1);
  // A legend index is twice the zone, plus 1 for an item that is no weapon: zone 6 gives 6 * 2 + 1
  // = 13. The neighbouring checks show that the tower flag or a rarity of 3 gives none.
  EXPECT_EQ((Item{4, 6, 6, 4, 0, 0, false}).LegendIndex(), 13);
  EXPECT_EQ((Item{0, 1, 6, 3, 0, 0, false}).LegendIndex(), -1);
  EXPECT_EQ(AdvSets::Summary(s), "세트 조각 9개 · 전설 6개");
}

TEST(AdvBless, AvailabilityChoiceAndBonus) {
  AdvState s;
  s.Zone = 3;
  std::vector<int> available;
  // The loop runs one step past 0..9 at the low end and the high end, so ids outside the table
  // must be refused as well.
  for (int b = -1; b <= 10; ++b) {
    if (AdvBless::Available(s, b)) available.push_back(b);
  }
  // Zone 3 opens blessings 0 to 2, one for each zone below it, while 8 and 9 don't wait for a
  // zone. Ascended opens the rest.
  EXPECT_EQ(available, (std::vector<int>{0, 1, 2, 8, 9}));
  s.Ascended = true;
  for (int b = 0; b <= 9; ++b) EXPECT_TRUE(AdvBless::Available(s, b)) << b;

  // Blessings with an exclusive kind are main blessings only.
  for (int b : {3, 4, 7}) {
    EXPECT_FALSE(AdvBless::CanBeSecond(s, b)) << b;
    EXPECT_TRUE(AdvBless::Choose(s, b)) << b;
  }
  // Choose also remembers the pick in ZoneBlessing. Choosing 9 further down leaves this at 7, so
  // the remembered value can differ from Blessing itself.
  EXPECT_EQ(s.ZoneBlessing, 7);
  EXPECT_TRUE(AdvBless::ChooseSecond(s, 9));
  EXPECT_FALSE(AdvBless::ChooseSecond(s, 7)) << "the main one";
  EXPECT_TRUE(AdvBless::Choose(s, 9));
  EXPECT_EQ(s.SecondBlessing, -1) << "choosing the second as main clears it";
  EXPECT_EQ(s.ZoneBlessing, 7);

  EXPECT_TRUE(AdvBless::Choose(s, 0));
  EXPECT_TRUE(AdvBless::ChooseSecond(s, 9));
  // Main and second blessing add up in full: 10 from blessing 0 and 12 from blessing 9 make 22.
  // Kinds 1 and 10 come from the second alone.
  EXPECT_EQ(AdvBless::Bonus(s, 0), 22);
  EXPECT_EQ(AdvBless::Bonus(s, 1), 8);
  EXPECT_EQ(AdvBless::Bonus(s, 10), 15);
  EXPECT_TRUE(AdvBless::ChooseSecond(s, -1));
  EXPECT_EQ(s.SecondBlessing, -1);

  // Revalidation after a read or an import.
  s.Blessing = 12;
  s.ZoneBlessing = 2;
  s.SecondBlessing = 4;
  EXPECT_TRUE(AdvBless::Revalidate(s));
  // Blessing 12 doesn't exist, so the main choice falls back to the remembered ZoneBlessing, 2.
  // Blessing 4 has an exclusive kind and is dropped as second even though the hero has ascended.
  EXPECT_EQ(s.Blessing, 2);
  EXPECT_EQ(s.SecondBlessing, -1);
  // A repaired state must come through unchanged, so a second call reports nothing to do.
  EXPECT_FALSE(AdvBless::Revalidate(s));

  EXPECT_EQ(AdvBless::Name(3), "수정 골렘의 축복");
  EXPECT_EQ(AdvBless::Describe(9), "골드 +12%\n경험치 +8%\n강화 골드 -15%");
  EXPECT_EQ(AdvBless::Describe(11), "");
  // Name and Describe differ on a bad id: Name throws, Describe gives an empty text.
  EXPECT_THROW(AdvBless::Name(10), std::out_of_range);
}

// Levels 1, 2 and 3 cost 1, 3 and 6 points in total, and the hero's level is the budget. Level 6
// thus fills slot 0 exactly, and level 150 pays 7 * 6 = 42 for all slots and keeps 108.
TEST(AdvTalents, AutomaticDistribution) {
  struct Case {
    int level;
    std::array<int32_t, 7> levels;
    int unspent;
  };
  const Case cases[] = {
      {1, {1, 0, 0, 0, 0, 0, 0}, 0},
      {6, {3, 0, 0, 0, 0, 0, 0}, 0},
      {7, {3, 1, 0, 0, 0, 0, 0}, 0},
      {8, {3, 1, 0, 0, 0, 0, 0}, 1},  // slot 1's level 2 would cost 2: the distribution stops
      {150, {3, 3, 3, 3, 3, 3, 3}, 108},
  };
  for (const Case& c : cases) {
    AdvState s;
    s.HeroClass = 1;
    s.HeroLevel = c.level;
    AdvTalent::Auto(s);
    EXPECT_EQ(s.TalentLevels, c.levels) << c.level;
    EXPECT_EQ(AdvTalent::Points(s), c.unspent) << c.level;
    // The kinds are laid out for all seven slots even when the points reach only the first, and no
    // kind appears more than twice, the limit that Set enforces.
    EXPECT_EQ(s.TalentKinds, (std::array<int32_t, 7>{0, 0, 3, 3, 1, 1, 5}));
  }
  AdvState none;
  none.HeroLevel = 10;
  AdvTalent::AutoIfOn(none);
  EXPECT_EQ(AdvTalent::Spent(none), 0) << "no hero class yet";
}

TEST(AdvTalents, ManualChangesAndBonuses) {
  AdvState s;
  s.HeroClass = 0;
  s.HeroLevel = 20;
  ASSERT_TRUE(AdvTalent::Set(s, 0, 1, 2));
  ASSERT_TRUE(AdvTalent::Set(s, 1, 1, 1));
  EXPECT_FALSE(AdvTalent::Set(s, 2, 1, 1)) << "a third slot of one kind";
  // The limit of two counts only slots that hold a level, so a third slot may name the kind at
  // level 0.
  EXPECT_TRUE(AdvTalent::Set(s, 2, 1, 0)) << "level 0 always fits";
  EXPECT_FALSE(AdvTalent::Set(s, -1, 0, 1));
  EXPECT_FALSE(AdvTalent::Set(s, 0, 6, 1));
  EXPECT_FALSE(AdvTalent::Set(s, 0, 0, 4));
  // 2 -> 3 costs 3 more points.
  s.HeroLevel = 6;  // spent 3 + 1
  // The new total would be 6 + 1 = 7 points against a budget of 6. At hero level 7 the same call
  // fits exactly.
  EXPECT_FALSE(AdvTalent::Set(s, 0, 1, 3));
  s.HeroLevel = 7;
  EXPECT_TRUE(AdvTalent::Set(s, 0, 1, 3));
  EXPECT_EQ(AdvTalent::Bonus(s, 1), 13);
  EXPECT_EQ(AdvTalent::Share(s, 1), 13);

  ASSERT_TRUE(AdvTalent::Set(s, 1, 5, 0));
  s.HeroLevel = 20;
  ASSERT_TRUE(AdvTalent::Set(s, 3, 5, 2));
  // Kind 5 adds to bonus kinds 0 and 1, but its level 2 in slot 3 counts for nothing until
  // HuntZone is set. After that it gives 10 to both, so kind 1 reads 10 from slot 0 plus 10.
  EXPECT_EQ(AdvTalent::Share(s, 0), 0);
  s.HuntZone = 1;
  EXPECT_EQ(AdvTalent::Share(s, 0), 10);
  EXPECT_EQ(AdvTalent::Share(s, 1), 20);
  ASSERT_TRUE(AdvTalent::Set(s, 4, 3, 1));
  // The array is indexed by kind minus 2, so kind 3 lands at index 1.
  EXPECT_EQ(AdvTalent::BossBonuses(s), (std::array<int, 3>{0, 15, 0}));

  EXPECT_EQ(AdvTalent::ValueText(3, 0), "보호막 피해 +15%");
  EXPECT_EQ(AdvTalent::BossIndex(4), 2);
  EXPECT_EQ(AdvTalent::BossIndex(5), -1);
  EXPECT_EQ(AdvTalent::BossHint(1), "");
}

TEST(AdvPets, EggsHatchAndBonus) {
  AdvState s;
  EXPECT_TRUE(AdvPets::StartEgg(s, 4));
  EXPECT_EQ(s.EggTimers[4], 600);
  EXPECT_FALSE(AdvPets::StartEgg(s, 4)) << "already running";
  EXPECT_FALSE(AdvPets::StartEgg(s, 12));
  // The timers are written directly to put two eggs one minute from hatching and a third further
  // off, so one tick shows both outcomes.
  s.EggTimers[4] = 1;
  s.EggTimers[2] = 1;
  s.EggTimers[7] = 5;
  EXPECT_EQ(AdvPets::EggTick(s), (std::vector<int>{2, 4}));
  // Pets holds one bit per pet, and both hatched pets must be set by the same tick.
  EXPECT_EQ(s.Pets, (1 << 2) | (1 << 4));
  EXPECT_EQ(s.ActivePet, 2) << "the lower pet becomes active";
  EXPECT_EQ(s.EggTimers[7], 4);
  EXPECT_FALSE(AdvPets::StartEgg(s, 2)) << "hatched";

  EXPECT_FALSE(AdvPets::SetActive(s, 7));
  EXPECT_TRUE(AdvPets::SetActive(s, 4));
  EXPECT_EQ(AdvPets::Bonus(s, 6), 10);
  EXPECT_EQ(AdvPets::Bonus(s, 0), 0);
  EXPECT_TRUE(AdvPets::SetActive(s, -1));
  EXPECT_EQ(AdvPets::Bonus(s, 6), 0);

  // Tower eggs come from floors 10, 30, 60 and 100 only.
  EXPECT_TRUE(AdvPets::StartTowerEgg(s, 30));
  EXPECT_EQ(s.EggTimers[9], 600);
  EXPECT_FALSE(AdvPets::StartTowerEgg(s, 31));
  EXPECT_FALSE(AdvPets::StartTowerEgg(s, 30)) << "running";
  EXPECT_TRUE(AdvPets::StartTowerEgg(s, 100));
  EXPECT_EQ(s.EggTimers[11], 600);

  EXPECT_EQ(AdvPets::TimeText(59), "59분 남음");
  EXPECT_EQ(AdvPets::TimeText(60), "1시간 남음");
  // Hours round up: 61 minutes read as 2 hours, while 60 stay at 1.
  EXPECT_EQ(AdvPets::TimeText(61), "2시간 남음");
}

TEST(AdvSkills, TiersAndUnlocks) {
  EXPECT_EQ(AdvSkills::Tier(1, 0), 1);
  EXPECT_EQ(AdvSkills::Tier(19, 1), 0);
  EXPECT_EQ(AdvSkills::Tier(120, 2), 3);
  EXPECT_EQ(AdvSkills::ValueA(1, 2, 80), 0.25);
  EXPECT_EQ(AdvSkills::ValueB(2, 2, 150), 25.0);
  EXPECT_EQ(AdvSkills::ValueA(0, 2, 49), 0.0) << "column 2 not open yet";
  using ST = AdvSkills::SkillTier;
  // A level can open tiers in several columns at once. Column 0 opens at 1, 20 and 50, column 1
  // has its second tier at 50, and column 2 starts there.
  EXPECT_EQ(AdvSkills::SkillsAt(50), (std::vector<ST>{{0, 3}, {1, 2}, {2, 1}}));
  EXPECT_EQ(AdvSkills::SkillsAt(20), (std::vector<ST>{{0, 2}, {1, 1}}));
  EXPECT_TRUE(AdvSkills::SkillsAt(7).empty());
  EXPECT_TRUE(AdvSkills::SkillsAt(51).empty());
  // The search looks strictly above the given level. Three tiers open at 50, and the lowest column
  // is the one reported.
  EXPECT_EQ(AdvSkills::NextUnlock(20), (AdvSkills::Unlock{50, 0, 3}));
  EXPECT_EQ(AdvSkills::NextUnlock(0), (AdvSkills::Unlock{1, 0, 1}));
  EXPECT_FALSE(AdvSkills::NextUnlock(120));
}

TEST(AdvSlots, CarryOverNewGameAndSlotDocuments) {
  AdvState old;
  old.HeroClass = 2;
  old.Gold = 900;
  old.DexCounts[5] = 3;
  old.Pets = 1;
  old.ActivePet = 0;
  old.DecoPlaced[1] = 7;
  old.QuestsDone = 6;
  // Class 7 is clamped to 2, and the -4 below to 0, so a bad class number still yields a playable
  // hero.
  AdvState next = AdvSlots::NewGame(1, 7, old);
  EXPECT_EQ(next.SlotIndex, 1);
  EXPECT_EQ(next.HeroClass, 2);
  EXPECT_EQ(next.Gold, 0) << "a hero's own field";
  EXPECT_EQ(next.DexCounts[5], 3);
  EXPECT_EQ(next.ActivePet, 0);
  EXPECT_EQ(next.DecoPlaced[1], 7);
  EXPECT_EQ(next.QuestsDone, 6);
  old.DexCounts[5] = 99;
  EXPECT_EQ(next.DexCounts[5], 3) << "arrays are copies";
  EXPECT_EQ(AdvSlots::NewGame(0, -4, old).HeroClass, 0);

  AdvSlots::Slot slot{next, "둘째"};
  auto back = AdvSlots::Slot::FromJson(AdvSlots::Slot::ToJson(slot));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Name, "둘째");
  EXPECT_TRUE(back->State == next);
  EXPECT_FALSE(AdvSlots::Slot::FromJson(nlohmann::json::array()));
  // A document without a state gives no slot, whatever else it holds, whereas a missing name is
  // tolerated.
  EXPECT_FALSE(AdvSlots::Slot::FromJson({{"name", "x"}}));
  // A missing or null name reads as none.
  const auto state = nlohmann::json::parse(next.ToJson());
  for (const auto& doc : {nlohmann::json{{"state", state}}, nlohmann::json{{"state", state}, {"name", nullptr}}}) {
    auto read = AdvSlots::Slot::FromJson(doc);
    ASSERT_TRUE(read) << doc.dump();
    EXPECT_EQ(read->Name, "");
    EXPECT_EQ(read->State.HeroClass, 2);
  }
}

TEST(AdvSlots, DayPhaseAndColours) {
  // The pairs sit on both sides of each change: dawn starts at 5, day at 7, dusk at 17 and night
  // at 20.
  const std::pair<int, int> hours[] = {{4, 3}, {5, 1}, {6, 1}, {7, 0}, {16, 0}, {17, 2}, {19, 2}, {20, 3}, {0, 3}};
  for (auto [hour, phase] : hours) EXPECT_EQ(AdvSlots::DayPhase(true, hour), phase) << hour;
  EXPECT_EQ(AdvSlots::DayPhase(false, 12), 3);

  // Half of 255 is 127.5, and the channel is cut down to 127, hex 7F, not rounded up.
  EXPECT_EQ(AdvSlots::Mix(0xFF000000, 0xFFFFFFFF, 0.5), 0xFF7F7F7Fu);
  EXPECT_EQ(AdvSlots::Mix(0x00102030, 0xFF102030, 0.3), 0xFF102030u) << "alpha is always FF";
  EXPECT_EQ(AdvSlots::Mix(0xFF000000, 0xFFFFFFFF, 2.0), 0xFFFFFFFFu);
  // Unclamped, t = 2 would take the channel from 128 to -128; it must stop at 0.
  EXPECT_EQ(AdvSlots::Mix(0xFF808080, 0xFF000000, 2.0), 0xFF000000u);
  auto [top, low] = AdvSlots::DaySky(1, 0xFF000000, 0xFFFFFFFF, 1, 2);
  EXPECT_EQ(top, AdvSlots::Mix(0xFF000000, 0xFFF0B8C0, 0.6));
  EXPECT_EQ(low, AdvSlots::Mix(0xFFFFFFFF, 0xFFFBDDBA, 0.6));
  // Night returns the dark pair and day the light pair untouched. The small numbers have no alpha
  // byte, so a pass through Mix would show.
  EXPECT_EQ(AdvSlots::DaySky(3, 5, 6, 1, 2), (std::pair<uint32_t, uint32_t>{1, 2}));
  EXPECT_EQ(AdvSlots::DaySky(0, 5, 6, 1, 2), (std::pair<uint32_t, uint32_t>{5, 6}));
}

TEST(AdvGoals, ItemAndBonusTexts) {
  // A set piece: set name of its zone, type word of its kind.
  EXPECT_EQ(AdvGoals::ItemName(Item{6, 8, 4, 3, 0, 0, true}), "얼음 설원 세트 모험 목걸이");
  // An ordinary item: zone word and, for a weapon, the class's weapon word of the zone.
  EXPECT_EQ(AdvGoals::ItemName(Item{2, 4, 0, 1, 0, 0, false}), "초록 들판 모험 갑옷");
  EXPECT_EQ(AdvGoals::ItemName(Item{0, 8, 1, 0, 0, 0, false}), "속삭이는 숲 단궁") << "kind above 2 clamps to class 2";
  // A weapon legendary: legend 6, weapon word of class 1 for zone 3.
  EXPECT_EQ(AdvGoals::ItemName(Item{0, 1, 3, 4, 0, 0, false}), "수정의 마도서");
  EXPECT_EQ(AdvGoals::ItemName(Item{3, 5, 3, 4, 0, 0, false}), "수정 갑주");
  // A tower legendary: 5 sits in slot 3 and is named alone; 4 is a weapon.
  EXPECT_EQ(AdvGoals::ItemName(Item{3, 5, 5, 4, 0, 0, true}), "시간의 장갑");
  EXPECT_EQ(AdvGoals::TowerLegendName(4, 0), "무한의 전투 도끼");
  EXPECT_EQ(*AdvGoals::ItemBonusText(Item{3, 5, 5, 4, 0, 0, true}), "탑 오르기 속도 +5%");
  // The same item at rarity 3 is no legendary and has no bonus text.
  EXPECT_FALSE(AdvGoals::ItemBonusText(Item{3, 5, 5, 3, 0, 0, true}));

  EXPECT_EQ(AdvGoals::BoonText(2, 0), "골드 +8%");
  // A count of 0 reads like 1, so a boon not yet owned shows what its first copy would give. Three
  // copies give 3 * 8 = 24.
  EXPECT_EQ(AdvGoals::BoonText(2, 1), "골드 +8%");
  EXPECT_EQ(AdvGoals::BoonText(2, 3), "골드 +24%");
  EXPECT_EQ(AdvGoals::SetBonusText(3), "반짝이 출현 +20%");
  EXPECT_EQ(AdvGoals::LegendBonusText(15), "전설 확률 +25%");
  EXPECT_EQ(*AdvGoals::SlotLabel(0, 5), "활 없음");
  EXPECT_FALSE(AdvGoals::SlotLabel(3, 0));
  // These ids are the first ones past the end of their tables.
  EXPECT_THROW(AdvGoals::SetName(8), std::out_of_range);
  EXPECT_THROW(AdvGoals::BonusText(16, 1), std::out_of_range);
  EXPECT_THROW(AdvGoals::BoonText(10, 1), std::out_of_range);
}


TEST(AdvQuest, CheckCompletesAndPaysInTableOrder) {
  AdvState none;
  none.ChestsOpened = 50;
  EXPECT_TRUE(AdvQuest::Check(none, 3, 7).empty()) << "no hero yet";
  EXPECT_EQ(none.ClassesAt30, 0);
  EXPECT_EQ(none.QuestsDone, 0);

  AdvState s;
  s.HeroClass = 1;
  s.HeroLevel = 29;
  s.ChestsOpened = 1;
  EXPECT_EQ(AdvQuest::Check(s, 1, 0), (std::vector<int>{0}));
  EXPECT_EQ(s.Gems, 2);
  EXPECT_TRUE(AdvQuest::Check(s, 1, 0).empty()) << "paid once";
  EXPECT_EQ(s.Gems, 2);

  // Two saves complete quest 36 (5000 gold); level 30 in class 1 with the mask 5 gives all
  // three classes, so quest 38 completes in the same pass.
  s.HeroLevel = 30;
  const auto done = AdvQuest::Check(s, 2, 5);
  // Class 1 adds bit 1 to the mask: 5 | 2 = 7. Check stores this before quest 38 is measured.
  EXPECT_EQ(s.ClassesAt30, 7);
  // Other quests may fall due in this pass too, so the test looks for these two and doesn't
  // compare the whole list.
  EXPECT_NE(std::find(done.begin(), done.end(), 36), done.end());
  EXPECT_NE(std::find(done.begin(), done.end(), 38), done.end());
  EXPECT_EQ(s.Gold, 5000 + 10000);

  // Quest 15 (two zones behind) pays a chest of kind 2 from the current zone at stage 10.
  AdvState z;
  z.HeroClass = 0;
  z.Zone = 2;
  // Every quest bit but 15 is set and the bits from 40 up stay clear, so quest 15 is the only one
  // that can complete.
  z.QuestsDone = ~int64_t{0} & ~(int64_t{1} << 15) & ((int64_t{1} << 40) - 1);
  EXPECT_EQ(AdvQuest::Check(z, 1, 0), (std::vector<int>{15}));
  ASSERT_EQ(z.Chests.size(), 1u);
  EXPECT_EQ(z.Chests[0], (std::array<int32_t, 4>{2, 2, 10, -1}));
  EXPECT_EQ(AdvQuest::DoneCount(z), 40);
  EXPECT_EQ(AdvQuest::DoneLater(z), 30);

  AdvState t;
  t.BestFloor = 130;
  EXPECT_EQ(AdvQuest::Progress(t, 39, 1), (std::pair<int64_t, int64_t>{100, 100}));
  t.BestFloor = 7;
  EXPECT_EQ(AdvQuest::Progress(t, 39, 1), (std::pair<int64_t, int64_t>{100, 7}));
  t.QuestsDone = 0b1101;
  // Bits 0, 2 and 3 are done, so the list skips them and takes 1, 4 and 5.
  EXPECT_EQ(AdvQuest::Open(t, 3), (std::vector<int>{1, 4, 5}));
}

}  // namespace
}  // namespace Pylonar::Play
