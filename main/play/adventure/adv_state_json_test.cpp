// Reading and writing the adventure's save document.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play {
namespace {

using Json = nlohmann::json;

AdvState Read(const Json& j) { return AdvState::FromJson(j.dump()); }

// A state with every member away from its default and within its range.
AdvState Filled() {
  AdvState s;
  s.HeroClass = 1;
  s.HeroLevel = 120;
  s.Exp = 12.75;
  s.Gold = 5000000000LL;
  s.Gems = 17;
  s.Zone = 5;
  s.Stage = 4;
  s.StageProgress = 33.5;
  s.FlagsReached = 2;
  s.EliteMet = true;
  s.BossToastShown = true;
  s.BossRetryAt = 1700000000000LL;
  s.Ascended = true;
  s.Kills = 999;
  s.Steps = 4321;
  s.MinutesByKind = {10, 20, 30};
  s.ActiveMs = 59999;
  s.SlotIndex = 2;
  s.LastMonster = 77;
  s.LastShiny = true;
  s.FirstDrop = s.FirstGoodDrop = true;
  s.Upgrades = 12;
  s.LegendPity = 139;
  s.DexCounts[0] = 5;
  s.DexCounts[177] = 2;
  s.Pieces = (int64_t{1} << 39) | 31;
  s.Legends = 0x8001;
  s.BossLosses[7] = 3;
  s.BossDodges = 4;
  s.HuntZone = 3;
  s.HuntSteps = 8;
  s.Blessing = 9;
  s.SecondBlessing = 0;
  s.ZoneBlessing = 4;
  s.Gear[3] = Item{3, 5, 2, 3, 140, -7, true};
  s.Weapons[1] = Item{0, 1, 7, 4, 900, 123456, false};
  s.Enhance = {10, 0, 1, 2, 3, 4, 5};
  s.EnhanceBonus = {100, 5, 0, 0, 0, 0, 15};
  s.ForgeDoubles = 2;
  s.Chests = {{0, 7, 10, -1}, {3, 0, 1, 42}};
  s.ChestsOpened = 30;
  s.TodayDate = 20261228;
  s.TodayMinutes = 44;
  s.DailyChestDate = 20261227;
  s.DailyChestAt = 1700000001000LL;
  s.QuestsDone = (int64_t{1} << 39) | 1;
  s.ClassesAt30 = 5;
  s.InTower = true;
  s.Floor = 40;
  s.FloorProgress = 144;
  s.BestFloor = 39;
  s.TowerUpgrades = {5, 0, 1, 0, 0, 0, 0, 0, 0, 2};
  s.TowerOffers = {9, 0, 4};
  s.TowerLegends = 0x81;
  s.AscBossLosses = 1;
  s.EggTimers = {0, 600, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  s.Pets = 0x801;
  s.ActivePet = 11;
  s.TalentKinds = {0, 0, 3, 3, 1, 1, 5};
  s.TalentLevels = {3, 3, 2, 0, 0, 0, 1};
  s.AutoTalentsOn = false;
  s.DecosOwned = (int64_t{1} << 28) | 1;
  s.DecoPlaced = {0, -1, 28, -1, 3};
  s.JournalStart = 1600000000000LL;
  s.GoldEarned = 7000;
  s.GoldSeen = 6000;
  s.JournalMarks = (1 << 22) | 1;
  s.Journal = {{0, 1600000000000LL, 1, 2, 3}, {22, 0, 0, 0, -5}};
  return s;
}

TEST(AdvStateJson, RoundTripKeepsEverythingButMemoryFields) {
  AdvState s = Filled();
  s.PrevMonster = 9;
  s.PrevShiny = true;
  s.BossReady = true;  // floor 40: kept
  const std::string text = s.ToJson();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(doc.begin().key(), "version");
  EXPECT_EQ((--doc.end()).key(), "journal");
  EXPECT_EQ(doc["version"], 3);
  EXPECT_EQ(doc.size(), 70u) << "the members of the document";

  AdvState back = AdvState::FromJson(text);
  AdvState expected = s;
  expected.PrevMonster = 0;
  expected.PrevShiny = false;
  EXPECT_TRUE(back == expected);
  EXPECT_EQ(back.ToJson(), expected.ToJson());

  // Automatic talents are written only when off.
  AdvState fresh;
  EXPECT_FALSE(Json::parse(fresh.ToJson()).contains("autoTalents"));
  EXPECT_TRUE(AdvState::FromJson(fresh.ToJson()).AutoTalentsOn);
}

TEST(AdvStateJson, UnreadableDocumentsGiveTheDefaultState) {
  const AdvState fresh;
  for (const char* text : {"", "   ", "[1,2]", "not json", "\"text\"", "42", "{\"heroLevel\":"}) {
    EXPECT_TRUE(AdvState::FromJson(text) == fresh) << text;
  }
  // An empty object is a document without journal data; both migrations leave it as it is.
  AdvState empty = AdvState::FromJson("{}");
  EXPECT_EQ(empty.JournalMarks, -1);
  EXPECT_EQ(empty.JournalStart, -1);
  empty.JournalMarks = fresh.JournalMarks;
  empty.JournalStart = fresh.JournalStart;
  EXPECT_TRUE(empty == fresh);
}

TEST(AdvStateJson, RepairsOnReading) {
  const Json v3 = {{"version", 3}, {"journalMarks", 0}};
  auto doc = [&](Json extra) {
    Json j = v3;
    j.update(extra);
    return Read(j);
  };

  EXPECT_EQ(doc({{"heroLevel", 140}}).HeroLevel, 100);
  EXPECT_EQ(doc({{"heroLevel", 140}, {"ascended", true}}).HeroLevel, 140);
  EXPECT_FALSE(doc({{"inTower", true}}).InTower);
  EXPECT_TRUE(doc({{"inTower", true}, {"ascended", true}}).InTower);

  // Boss readiness is recomputed from the story or the tower floor.
  EXPECT_TRUE(doc({{"stage", 10}, {"bossReady", false}}).BossReady);
  EXPECT_FALSE(doc({{"stage", 9}, {"bossReady", true}}).BossReady);
  EXPECT_FALSE(doc({{"ascended", true}, {"floor", 37}, {"bossReady", true}}).BossReady);
  EXPECT_TRUE(doc({{"ascended", true}, {"floor", 40}, {"bossReady", true}}).BossReady);
  EXPECT_FALSE(doc({{"ascended", true}, {"floor", 40}, {"bossReady", false}}).BossReady);

  // Pets: the active pet must be hatched; a hatched pet's egg timer is 0.
  Json eggs = Json::array({0, 0, 0, 120});
  AdvState pets = doc({{"activePet", 4}, {"pets", 8}, {"eggTimers", eggs}});
  EXPECT_EQ(pets.ActivePet, -1);
  EXPECT_EQ(pets.EggTimers[3], 0);
  EXPECT_EQ(doc({{"activePet", 3}, {"pets", 8}}).ActivePet, 3);

  // At most 100 chests; malformed entries are skipped, values clamped.
  Json chests = Json::array();
  chests.push_back("junk");
  chests.push_back({1, 2});
  chests.push_back({9, -3, 40, 7});
  for (int i = 0; i < 147; ++i) chests.push_back({0, 0, 1, i});
  AdvState c = doc({{"chests", chests}});
  ASSERT_EQ(c.Chests.size(), 98u);  // of the first 100 elements, 2 are not chests
  EXPECT_EQ(c.Chests[0], (std::array<int32_t, 4>{3, 0, 10, 7}));

  // Wrong types read as the fallback; fractions are no whole numbers.
  AdvState typed = doc({{"heroClass", "2"}, {"zone", 2.5}, {"gold", "many"}, {"exp", "x"}, {"ascended", 1}});
  EXPECT_EQ(typed.HeroClass, -1);
  EXPECT_EQ(typed.Zone, 0);
  EXPECT_EQ(typed.Gold, 0);
  EXPECT_EQ(typed.Exp, 0);
  EXPECT_FALSE(typed.Ascended);

  // Hunts and blessings only of open zones (below Zone, or any once ascended).
  AdvState open = doc({{"zone", 3}, {"huntZone", 3}, {"huntSteps", 5}, {"blessing", 2}, {"zoneBlessing", 5}});
  EXPECT_EQ(open.HuntZone, -1);
  EXPECT_EQ(open.HuntSteps, 0);
  EXPECT_EQ(open.Blessing, 2);
  EXPECT_EQ(open.ZoneBlessing, -1);
  EXPECT_EQ(doc({{"blessing", 9}}).Blessing, 9);
  EXPECT_EQ(doc({{"blessing", 10}}).Blessing, -1);

  // Items: too short an array is an empty slot; fields are clamped.
  Json gear = Json::array({nullptr, Json::array({1, 2, 3, 4, 5}), Json::array({9, 99, -1, 7, -50, 3, 2})});
  AdvState items = doc({{"gear", gear}});
  EXPECT_FALSE(items.Gear[1]);
  ASSERT_TRUE(items.Gear[2]);
  EXPECT_EQ(*items.Gear[2], (Item{6, 8, 0, 4, 0, 3, false}));

  // Talents of a document that breaks the point budget are emptied from the last slot down.
  Json all3 = Json::array({3, 3, 3, 3, 3, 3, 3});
  AdvState talents = doc({{"heroLevel", 10}, {"talentLevels", all3}, {"talentKinds", Json::array({0, 1, 2, 3, 4, 5, 0})}});
  EXPECT_EQ(talents.TalentLevels, (std::array<int32_t, 7>{3, 0, 0, 0, 0, 0, 0}));

  // Journal entries need a milestone 0..22; a negative mark set asks for a catch-up.
  Json journal = Json::array({Json::array({23, 1, 2, 3, 4}), Json::array({5, 1, 2, 3}), Json::array({5, 1, 2, 3, 4})});
  AdvState j = doc({{"journal", journal}, {"journalMarks", -8}});
  ASSERT_EQ(j.Journal.size(), 1u);
  EXPECT_EQ(j.Journal[0][0], 5);
  EXPECT_EQ(j.JournalMarks, -1);
  EXPECT_EQ(doc({{"journalMarks", 0x7FFFFFFF}}).JournalMarks, (1 << 23) - 1);
}

TEST(AdvStateJson, ForeignCountersAndSlotNumbersStayUsable) {
  // A document from elsewhere may carry a slot number past the three slots or counters at
  // the int32 limit; the slot is clamped and the counters stop below the limit.
  Json j = {{"version", 3}, {"slotIndex", 5}, {"gems", 2147483647}, {"upgrades", 2147483647},
            {"chestsOpened", 2147483647}, {"bossDodges", 2147483647}, {"floor", 2147483647},
            {"huntSteps", 2147483647}, {"dexCounts", Json::array({2147483647})}};
  AdvState s = Read(j);
  EXPECT_EQ(s.SlotIndex, 2);
  for (int32_t v : {s.Gems, s.Upgrades, s.ChestsOpened, s.BossDodges, s.Floor, s.HuntSteps, s.DexCounts[0]}) {
    EXPECT_EQ(v, AdvState::CounterCap);
  }
}

TEST(AdvStateJson, Migrations) {
  Json dex = Json::array({5, 7, 9});
  for (int i = 3; i < 129; ++i) dex.push_back(0);
  dex.push_back(11);
  dex.push_back(13);
  AdvState v2 = Read({{"version", 2}, {"dexCounts", dex}, {"lastMonster", 2}});
  EXPECT_EQ(v2.DexCounts[1], 9);
  EXPECT_EQ(v2.DexCounts[2], 7);
  EXPECT_EQ(v2.DexCounts[129], 13);
  EXPECT_EQ(v2.DexCounts[130], 11);
  EXPECT_EQ(v2.LastMonster, 1);

  AdvState v3 = Read({{"version", 3}, {"dexCounts", dex}, {"lastMonster", 2}});
  EXPECT_EQ(v3.DexCounts[1], 7);
  EXPECT_EQ(v3.LastMonster, 2);

  // Version 1: progress past the zone's stage length and too many flags are cut back.
  AdvState v1 = Read({{"zone", 1}, {"stageProgress", 500.0}, {"flagsReached", 9}});
  EXPECT_EQ(v1.StageProgress, 124.0);
  EXPECT_EQ(v1.FlagsReached, 3);
  EXPECT_EQ(Read({{"version", 2}, {"zone", 1}, {"stageProgress", 500.0}}).StageProgress, 500.0);
}

TEST(AdvState, DerivedValues) {
  AdvState s;
  const int64_t now = 1000000;
  s.BossRetryAt = now + 61000;
  EXPECT_EQ(s.RestMinutes(now), 2);
  s.BossRetryAt = now + 20 * 60000;
  EXPECT_EQ(s.RestMinutes(now), 10);
  s.ClampBossRetry(now);
  EXPECT_EQ(s.BossRetryAt, now + 600000);
  s.BossRetryAt = now - 1;
  EXPECT_EQ(s.RestMinutes(now), 0);

  EXPECT_EQ(s.UnlockMask(), 0);
  s.Steps = 30;
  EXPECT_EQ(s.UnlockMask(), 3);
  s.Zone = 1;
  EXPECT_EQ(s.UnlockMask(), 15);
  s.Zone = 0;
  s.Ascended = true;
  EXPECT_EQ(s.UnlockMask(), 15) << "the hunt is open after the story";
  s.Zone = 1;
  s.Ascended = false;

  // Power of worn items with forge levels; the weapon is the current class's.
  s.Weapons[2] = Item{0, 2, 0, 0, 100, 0, false};
  s.Gear[4] = Item{4, 6, 0, 0, 33, 0, false};
  s.Enhance[0] = 10;
  s.Enhance[4] = 1;
  EXPECT_EQ(s.GearPower(), 33) << "no class chosen: no weapon";
  s.HeroClass = 2;
  EXPECT_EQ(s.ItemPower(0), 130);
  EXPECT_EQ(s.ItemPower(4), 33);  // 33 * 103 / 100 = 33.99 cut
  EXPECT_EQ(s.GearPower(), 163);
}

}  // namespace
}  // namespace Pylonar::Play
