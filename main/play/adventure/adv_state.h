// The whole state of one adventure playthrough and the gear record.
//
// AdvState is a plain value: copying it is the deep copy the game hands to windows and
// painters (items are immutable values). The live object belongs to the game's facade and is
// changed only under its lock. The state is written to and read from one JSON document; reading
// repairs every missing, mistyped or out-of-range member and never fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Pylonar::Play {

// One piece of gear. For a weapon (Slot 0) Kind is the hero class 0..2 it belongs to; for the
// other slots Kind is Slot + 2. At Rarity 4 a set piece is a tower legendary numbered Region.
struct Item {
  int32_t Slot = 0;
  int32_t Kind = 0;
  int32_t Region = 0;
  int32_t Rarity = 0;
  int32_t Power = 0;
  int32_t Seed = 0;
  bool SetPiece = false;

  bool operator==(const Item&) const = default;

  // The tower legendary this item is (its Region), or -1.
  int32_t SetOf() const { return Rarity > 3 && SetPiece ? Region : -1; }
  // The legend bit a legendary stands for (Region * 2, + 1 off the weapon slot), or -1.
  int32_t LegendIndex() const { return Rarity < 4 || SetPiece ? -1 : Region * 2 + (Slot != 0 ? 1 : 0); }
  // The seven members, for logs and test messages.
  std::string Printed() const;
};

class AdvState {
 public:
  static constexpr int DexSize = 178;         // 128 + the 50 shiny entries
  static constexpr int GearSlots = 7;
  static constexpr int Classes = 3;
  static constexpr int Zones = 8;
  static constexpr int TowerUpgradeCount = 10;
  static constexpr int PetCount = 12;
  static constexpr int EggMinutes = 600;
  static constexpr int HomePlaces = 5;
  static constexpr int MaxChestsRead = 100;
  static constexpr int MaxJournal = 23;
  static constexpr int64_t RetryWaitMs = 600000;
  // The highest value a counter of a read document keeps, far above anything play reaches,
  // so that the rules' increments never overflow.
  static constexpr int32_t CounterCap = 1000000000;

  // Hero and story progress.
  int32_t HeroClass = -1;
  int32_t HeroLevel = 1;
  double Exp = 0;
  int64_t Gold = 0;
  int32_t Gems = 0;
  int32_t Zone = 0;
  int32_t Stage = 1;
  double StageProgress = 0;
  int32_t FlagsReached = 0;
  bool EliteMet = false;
  bool BossReady = false;
  bool BossToastShown = false;
  int64_t BossRetryAt = 0;
  bool Ascended = false;
  int64_t Kills = 0;
  int64_t Steps = 0;
  std::array<int64_t, 3> MinutesByKind{};
  int64_t ActiveMs = 0;
  int32_t SlotIndex = 0;

  // Fights, drops and collection.
  int32_t LastMonster = 0;
  bool LastShiny = false;
  int32_t PrevMonster = 0;  // in memory only
  bool PrevShiny = false;   // in memory only
  bool FirstDrop = false;
  bool FirstGoodDrop = false;
  int32_t Upgrades = 0;
  int32_t LegendPity = 0;
  std::array<int32_t, DexSize> DexCounts{};
  int64_t Pieces = 0;
  int32_t Legends = 0;
  std::array<int32_t, Zones> BossLosses{};
  int32_t BossDodges = 0;
  int32_t HuntZone = -1;
  int32_t HuntSteps = 0;
  int32_t Blessing = -1;
  int32_t SecondBlessing = -1;
  int32_t ZoneBlessing = -1;

  // Gear and forge.
  std::array<std::optional<Item>, GearSlots> Gear{};  // entry 0 unused
  std::array<std::optional<Item>, Classes> Weapons{};
  std::array<int32_t, GearSlots> Enhance{};
  std::array<int32_t, GearSlots> EnhanceBonus{};
  int32_t ForgeDoubles = 0;

  // Chests, days and quests.
  std::vector<std::array<int32_t, 4>> Chests;  // kind, zone, stage, source
  int32_t ChestsOpened = 0;
  int32_t TodayDate = 0;
  int32_t TodayMinutes = 0;
  int32_t DailyChestDate = 0;
  int64_t DailyChestAt = 0;
  int64_t QuestsDone = 0;
  int32_t ClassesAt30 = 0;

  // Tower.
  bool InTower = false;
  int32_t Floor = 1;
  double FloorProgress = 0;
  int32_t BestFloor = 0;
  std::array<int32_t, TowerUpgradeCount> TowerUpgrades{};
  std::vector<int32_t> TowerOffers;
  int32_t TowerLegends = 0;
  int32_t AscBossLosses = 0;

  // Pets, talents, decorations.
  std::array<int32_t, PetCount> EggTimers{};
  int32_t Pets = 0;
  int32_t ActivePet = -1;
  std::array<int32_t, GearSlots> TalentKinds{};
  std::array<int32_t, GearSlots> TalentLevels{};
  bool AutoTalentsOn = true;
  int64_t DecosOwned = 0;
  std::array<int32_t, HomePlaces> DecoPlaced{-1, -1, -1, -1, -1};

  // Journal.
  int64_t JournalStart = 0;
  int64_t GoldEarned = 0;
  int64_t GoldSeen = 0;
  int32_t JournalMarks = 0;
  std::vector<std::array<int64_t, 5>> Journal;  // milestone, Unix ms, three values

  bool operator==(const AdvState&) const = default;

  // The deep copy (the copy constructor does the same).
  AdvState Clone() const { return *this; }

  // The state's document as compact JSON.
  std::string ToJson() const;
  // A state read from a document; blank text, text that is not JSON and a root that is not
  // an object give the default state.
  static AdvState FromJson(std::string_view text);

  // Slot 0: the current hero's weapon (none while no class is chosen); 1..6: Gear.
  const std::optional<Item>& ItemAt(int slot) const;
  static int32_t EnhancedPower(int32_t power, int32_t level);
  int32_t ItemPower(int slot) const;
  int64_t GearPower() const;
  int CountWhere() const;
  bool PastTutorial() const { return Steps >= 30; }
  // Bits 0 and 1 from the thirtieth step, bits 2 and 3 once the first zone is behind.
  int UnlockMask() const;
  void ClampBossRetry(int64_t nowMs);
  // Whole minutes until BossRetryAt, rounded up, 0..10.
  int RestMinutes(int64_t nowMs) const;

  // Sets and legends.
  static int PiecesOf(int64_t pieces, int zone);
  static bool HasPiece(int64_t pieces, int zone, int piece);
  static bool HasLegend(int32_t legends, int n);
  int CompleteSets() const;

  // The talents and the pets are rules over the state (AdvTalent and AdvPets, adv_rules.h).
};

// Appends a chest [kind, zone, stage, source] to the state's list.
inline void AdvChestAdd(AdvState& s, int kind, int zone, int stage, int source) {
  s.Chests.push_back({kind, zone, stage, source});
}

}  // namespace Pylonar::Play
