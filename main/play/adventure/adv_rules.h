// The adventure's small rules over one state: set pieces and legends, blessings, talents,
// pets and eggs, skill tiers, save-slot carry-over and the day phase of its scenes. They are
// plain functions: the game's facade calls the ones that change a state under its lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/play/adventure/adv_rng.h"
#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play {

// A (bonus kind, amount) pair.
struct AdvBonusPair {
  int Kind = 0;
  int Amount = 0;
  bool operator==(const AdvBonusPair&) const = default;
};

namespace AdvSets {
// A random missing piece 0..4 of the zone's set, or -1 when it is complete (then nothing is
// drawn).
int PickMissingPiece(const AdvState& s, int zone, AdvRng& rng);
// A random missing legend bit of the zone or, failing that, of the nearest lower zone; -1 when
// none is missing at or below it.
int PickLegend(const AdvState& s, int zone, AdvRng& rng);
// "pieces owned, legends owned" as one translated line.
std::string Summary(const AdvState& s);
}  // namespace AdvSets

namespace AdvBless {
std::vector<AdvBonusPair> Pairs(int blessing);
bool IsExclusive(int kind);
bool Available(const AdvState& s, int blessing);
bool CanBeSecond(const AdvState& s, int blessing);
int Amount(int blessing, int kind);
int Bonus(const AdvState& s, int kind);
bool Choose(AdvState& s, int blessing);
bool ChooseSecond(AdvState& s, int blessing);
// Drops a choice that is no longer allowed; true when something changed.
bool Revalidate(AdvState& s);
// Throws std::out_of_range outside 0..9.
std::string Name(int blessing);
std::string Describe(int blessing);
}  // namespace AdvBless

namespace AdvTalent {
inline int Cost(int n) { return n * (n + 1) / 2; }
int Value(int kind, int level);
// The kind's value line at max(1, level).
std::string ValueText(int kind, int level);
std::string KindName(int kind);
// 0, 1, 2 for the boss-fight kinds 2, 3, 4; -1 otherwise.
int BossIndex(int kind);
// The boss-fight situation a kind acts in; empty for the other kinds.
std::string BossHint(int kind);
// The points the slots' levels cost, and what the hero's level leaves to spend.
int Spent(const AdvState& s);
inline int Points(const AdvState& s) { return s.HeroLevel - Spent(s); }
// The value of the slots (levels 1 to 3) that hold `kind`.
int Bonus(const AdvState& s, int kind);
// The talents' part of one of the engine's bonus kinds.
int Share(const AdvState& s, int bonusKind);
// The boss-fight kinds 2, 3 and 4.
std::array<int, 3> BossBonuses(const AdvState& s);
// The slots but `exceptSlot` that hold `kind` at a level.
int KindCount(const AdvState& s, int kind, int exceptSlot);
// Sets one slot; false, changing nothing, out of range, for a third slot of a kind or past the
// hero's points.
bool Set(AdvState& s, int slot, int kind, int level);
// The class's own kinds with the hero's points spent slot by slot.
void Auto(AdvState& s);
// Auto while the person leaves the talents to the game and a class is chosen.
void AutoIfOn(AdvState& s);
// Clears the levels a read state cannot have (past the points, a third of a kind), last slot
// first.
void Fix(AdvState& s);
}  // namespace AdvTalent

namespace AdvPets {
inline bool Hatched(const AdvState& s, int pet) { return pet >= 0 && pet < AdvState::PetCount && (s.Pets >> pet & 1) != 0; }
// Starts the egg of a pet not hatched and not already warming.
bool StartEgg(AdvState& s, int pet);
// A hatched pet, or none (-1), goes with the hero.
bool SetActive(AdvState& s, int pet);
// The active pet's bonus of `kind` (0 without one or of another kind).
int Bonus(const AdvState& s, int kind);
// One minute of every running egg: returns the pets that hatched, in index order. A hatched
// pet becomes the active pet when none is active.
std::vector<int> EggTick(AdvState& s);
// The tower egg of a cleared floor (10, 30, 60, 100 give eggs 8..11); false for other floors
// and for an egg that cannot start.
bool StartTowerEgg(AdvState& s, int floor);
// The time left on an egg: minutes under an hour, else whole hours rounded up.
std::string TimeText(int minutes);
}  // namespace AdvPets

namespace AdvSkills {
// How many of the column's three level thresholds the level reaches.
int Tier(int level, int column);
double ValueA(int heroClass, int column, int level);
double ValueB(int heroClass, int column, int level);
struct SkillTier {
  int Skill = 0;
  int Tier = 0;
  bool operator==(const SkillTier&) const = default;
};
// The (skill, tier) pairs that open exactly at a level, skill by skill, tiers in order. The
// table is the same for every class.
std::vector<SkillTier> SkillsAt(int level);
struct Unlock {
  int Level = 0;
  int Column = 0;
  int Tier = 0;
  bool operator==(const Unlock&) const = default;
};
std::optional<Unlock> NextUnlock(int level);
}  // namespace AdvSkills

namespace AdvQuest {
// 40 quests of four numbers each: metric, target, reward kind (0 gems, 1 gold, 2 a chest),
// amount. Quests 0..9 are the first group, 10..39 the second.
inline constexpr int Count = 40;
int Target(int quest);
int RewardKind(int quest);
int RewardAmount(int quest);
bool IsDone(const AdvState& s, int quest);
// The figure a metric 0..22 measures; `slots` is the number of saves that exist.
int64_t Metric(const AdvState& s, int metric, int slots);
// (target, the metric capped at the target).
std::pair<int64_t, int64_t> Progress(const AdvState& s, int quest, int slots);
// Completes every quest that is due, in table order, paying each reward before the next quest
// is measured; returns the quests completed. Nothing happens while no hero is chosen.
std::vector<int> Check(AdvState& s, int slots, int classMask);
// The first n quests not done, in table order.
std::vector<int> Open(const AdvState& s, int n);
int DoneCount(const AdvState& s);
// Completed quests of the second group.
int DoneLater(const AdvState& s);
}  // namespace AdvQuest

namespace AdvSlots {
struct Slot {
  AdvState State;
  std::string Name;
  static std::optional<Slot> FromJson(const nlohmann::json& node);
  static nlohmann::json ToJson(const Slot& slot);
};
// Copies the fields that describe the person rather than one hero.
void CarryOver(const AdvState& from, AdvState& into);
AdvState NewGame(int slot, int heroClass, const AdvState& old);
// 0 day, 1 dawn, 2 dusk, 3 night; always night in the dark look.
int DayPhase(bool light, int localHour);
int DayPhaseNow(bool light);
std::pair<uint32_t, uint32_t> DaySky(int phase, uint32_t top, uint32_t low, uint32_t darkTop, uint32_t darkLow);
uint32_t Mix(uint32_t a, uint32_t b, double t);
}  // namespace AdvSlots

}  // namespace Pylonar::Play
