/*
 * Applies the adventure's rules to a state that the caller passes in, reading its numbers from the
 * AdvData tables and keeping nothing between calls. Functions that make a choice check it first
 * and leave the state alone when they answer false. Bonuses are not stored but worked out from the
 * current choices on each call. When levels or blessings have changed elsewhere, Revalidate and
 * Fix drop the choices that no longer hold.
 */
#include "main/play/adventure/adv_rules.h"

#include <algorithm>
#include <bit>
#include <ctime>
#include <stdexcept>

#include "main/base/lang.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_math.h"
#include "main/play/adventure/adv_texts.h"
#include "platform/clock.h"

namespace Pylonar::Play {

using Base::Lang;

// Sets and legends.

namespace AdvSets {

// Gathers the missing pieces at the front of the array and draws one of them. A complete set gives
// -1 without a draw, so the generator does not move on.
int PickMissingPiece(const AdvState& s, int zone, AdvRng& rng) {
  std::array<int, 5> missing{};
  int n = 0;
  for (int p = 0; p < 5; ++p) {
    if (!AdvState::HasPiece(s.Pieces, zone, p)) missing[static_cast<size_t>(n++)] = p;
  }
  if (n == 0) return -1;
  return missing[static_cast<size_t>(rng.NextInt(n))];
}

// Tries the given zone first and steps down until a zone lacks a legend. Legends are numbered zone
// * 2 + k: if zone 4 has both 8 and 9 and zone 3 lacks only 7, the answer is 7. The result is -1
// when nothing is missing from zone 0 up to this one.
int PickLegend(const AdvState& s, int zone, AdvRng& rng) {
  for (int z = zone; z >= 0; --z) {
    std::array<int, 2> missing{};
    int n = 0;
    for (int k = 0; k < 2; ++k) {
      if (!AdvState::HasLegend(s.Legends, z * 2 + k)) missing[static_cast<size_t>(n++)] = k;
    }
    if (n > 0) return z * 2 + missing[static_cast<size_t>(rng.NextInt(n))];
  }
  return -1;
}

std::string Summary(const AdvState& s) {
  // std::popcount takes unsigned types only, hence the casts.
  return Lang::TrFormat("세트 조각 {0}개 · 전설 {1}개", std::popcount(static_cast<uint64_t>(s.Pieces)),
                        std::popcount(static_cast<uint32_t>(s.Legends)));
}

}  // namespace AdvSets

// Blessings.

namespace AdvBless {

// The bonuses of a blessing as kind and amount. An unknown number, such as the -1 of an empty
// second place, gives an empty list.
std::vector<AdvBonusPair> Pairs(int blessing) {
  if (blessing >= 0 && blessing <= 7) {
    const auto i = static_cast<size_t>(blessing) * 2;
    return {{AdvData::BlessingBonus[i], AdvData::BlessingBonus[i + 1]}};
  }
  if (blessing == 8) return {{1, 8}};
  if (blessing == 9) return {{0, 12}, {1, 8}, {10, 15}};
  return {};
}

// A blessing with one of these kinds can be chosen first but never second.
bool IsExclusive(int kind) { return kind == 3 || kind == 7 || kind == 13; }

bool Available(const AdvState& s, int blessing) {
  // A zone's blessing opens once the hero is past that zone: in zone 3 these are 0, 1 and 2.
  // Ascending opens all eight.
  if (blessing >= 0 && blessing <= 7) return s.Ascended || blessing < s.Zone;
  return blessing == 8 || blessing == 9;
}

bool CanBeSecond(const AdvState& s, int blessing) {
  // The first blessing is refused here, so that it cannot count twice.
  if (blessing == s.Blessing || !Available(s, blessing)) return false;
  for (const auto& p : Pairs(blessing)) {
    if (IsExclusive(p.Kind)) return false;
  }
  return true;
}

int Amount(int blessing, int kind) {
  int sum = 0;
  for (const auto& p : Pairs(blessing)) sum += p.Kind == kind ? p.Amount : 0;
  return sum;
}

int Bonus(const AdvState& s, int kind) {
  const int b = s.Blessing;
  int r = 0;
  if (b >= 0 && b <= 7) {
    r = Amount(b, kind);  // a chosen zone blessing always counts
  } else if (b >= 8 && Available(s, b)) {
    r = Amount(b, kind);
  }
  const int c = s.SecondBlessing;
  // The second blessing is tested again on each call, so one that no longer fits adds nothing even
  // before Revalidate clears it. Blessing 9 with 8 as the second gives 8 + 8 = 16 for kind 1.
  if (c >= 0 && CanBeSecond(s, c)) r += Amount(c, kind);
  return r;
}

bool Choose(AdvState& s, int blessing) {
  if (!Available(s, blessing)) return false;
  s.Blessing = blessing;
  // Remembers the last zone blessing, the one Revalidate falls back to.
  if (blessing < 8) s.ZoneBlessing = blessing;
  // Moving the second blessing to the first place empties the second.
  if (blessing == s.SecondBlessing) s.SecondBlessing = -1;
  return true;
}

bool ChooseSecond(AdvState& s, int blessing) {
  // A negative number skips the test, since it clears the second place.
  if (blessing >= 0 && !CanBeSecond(s, blessing)) return false;
  s.SecondBlessing = blessing < 0 ? -1 : blessing;
  return true;
}

// The first blessing must be settled before the second, because CanBeSecond compares the two.
bool Revalidate(AdvState& s) {
  bool changed = false;
  if (s.Blessing >= 8 && !Available(s, s.Blessing)) {
    s.Blessing = s.ZoneBlessing;
    changed = true;
  }
  if (s.SecondBlessing >= 0 && !CanBeSecond(s, s.SecondBlessing)) {
    s.SecondBlessing = -1;
    changed = true;
  }
  return changed;
}

std::string Name(int blessing) {
  if (blessing == 8) return Lang::Tr("여행자의 축복");
  if (blessing == 9) return Lang::Tr("별의 축복");
  if (blessing < 0 || blessing > 9) throw std::out_of_range("adventure blessing " + std::to_string(blessing));
  return Lang::TrFormat("{0}의 축복", AdvWords::Boss(blessing));
}

std::string Describe(int blessing) {
  std::string text;
  for (const auto& p : Pairs(blessing)) {
    if (!text.empty()) text += "\n";
    text += AdvGoals::BonusText(p.Kind, p.Amount);
  }
  return text;
}

}  // namespace AdvBless

// Talents.

namespace AdvTalent {

int Value(int kind, int level) { return AdvData::TalentValue(kind, level); }

// Level 0 shows the value of level 1, so a talent not yet placed still tells what it would give.
std::string ValueText(int kind, int level) {
  const int v = Value(kind, std::max(1, level));
  switch (kind) {
    case 0: return Lang::TrFormat("전투력 +{0}%", v);
    case 1: return Lang::TrFormat("경험치 +{0}%", v);
    case 2: return Lang::TrFormat("회피 후 피해 +{0}%", v);
    case 3: return Lang::TrFormat("보호막 피해 +{0}%", v);
    case 4: return Lang::TrFormat("분노한 보스의 피해 -{0}%", v);
    case 5: return Lang::TrFormat("사냥과 탑에서 골드·경험치 +{0}%", v);
    default: throw std::out_of_range("adventure talent kind " + std::to_string(kind));
  }
}

std::string KindName(int kind) {
  switch (kind) {
    case 0: return Lang::Tr("힘의 재능");
    case 1: return Lang::Tr("지혜의 재능");
    case 2: return Lang::Tr("반격의 재능");
    case 3: return Lang::Tr("파쇄의 재능");
    case 4: return Lang::Tr("인내의 재능");
    case 5: return Lang::Tr("탐험의 재능");
    default: throw std::out_of_range("adventure talent kind " + std::to_string(kind));
  }
}

// Maps talent kinds 2..4 to 0..2, the order of BossBonuses; -1 for the others makes BossHint
// empty.
int BossIndex(int kind) { return kind >= 2 && kind <= 4 ? kind - 2 : -1; }

std::string BossHint(int kind) {
  switch (BossIndex(kind)) {
    case 0: return Lang::Tr("보스의 큰 공격을 피하거나 막은 뒤");
    case 1: return Lang::Tr("보스가 보호막을 두르고 있을 때");
    case 2: return Lang::Tr("보스가 분노했을 때");
    default: return {};
  }
}

}  // namespace AdvTalent

// Pets.

namespace AdvPets {

// One call counts one minute off each running egg, as StartEgg sets the timers to EggMinutes. A
// timer at 0 means no egg is running. When two pets hatch together and none is active, the lower
// number becomes active.
std::vector<int> EggTick(AdvState& s) {
  std::vector<int> hatched;
  for (int p = 0; p < AdvState::PetCount; ++p) {
    int32_t& timer = s.EggTimers[static_cast<size_t>(p)];
    if (timer <= 0) continue;
    --timer;
    if (timer == 0) {
      s.Pets |= 1 << p;
      if (s.ActivePet < 0) s.ActivePet = p;
      hatched.push_back(p);
    }
  }
  return hatched;
}

// The position of the floor in the list picks the pet, 8 for the first entry. It is false for a
// floor without an egg and also when StartEgg refuses.
bool StartTowerEgg(AdvState& s, int floor) {
  for (size_t i = 0; i < AdvData::EggFloors.size(); ++i) {
    if (AdvData::EggFloors[i] == floor) return AdvPets::StartEgg(s, 8 + static_cast<int>(i));
  }
  return false;
}

std::string TimeText(int minutes) {
  if (minutes < 60) return Lang::TrFormat("{0}분 남음", static_cast<int64_t>(minutes));
  // Hours are rounded up: 60 minutes give 1 and 61 give 2. The sum is made in 64 bits so that
  // adding 59 cannot overflow.
  return Lang::TrFormat("{0}시간 남음", static_cast<int64_t>((int64_t{minutes} + 59) / 60));
}

}  // namespace AdvPets

// Skills.

namespace AdvSkills {

// Counts the thresholds reached among the column's three entries; column 1 reads entries 3 to 5.
// The count is the tier only while the levels rise within a column.
int Tier(int level, int column) {
  if (column < 0 || column > 2) return 0;
  int tier = 0;
  for (int t = 0; t < 3; ++t) tier += level >= AdvData::SkillLevels[static_cast<size_t>(column * 3 + t)] ? 1 : 0;
  return tier;
}

namespace {
double SkillValue(const std::array<double, 27>& table, int heroClass, int column, int level) {
  const int tier = Tier(level, column);
  if (tier < 1) return 0;
  const int c = std::clamp(heroClass, 0, 2);
  // Nine values per class and three per column: class 2, column 1, tier 3 reads 18 + 3 + 2 = 23.
  return table[static_cast<size_t>(c * 9 + column * 3 + tier - 1)];
}
}  // namespace

double ValueA(int heroClass, int column, int level) { return SkillValue(AdvData::SkillValueA, heroClass, column, level); }
double ValueB(int heroClass, int column, int level) { return SkillValue(AdvData::SkillValueB, heroClass, column, level); }

std::vector<SkillTier> SkillsAt(int level) {
  std::vector<SkillTier> out;
  for (int column = 0; column < 3; ++column) {
    for (int t = 0; t < 3; ++t) {
      if (AdvData::SkillLevels[static_cast<size_t>(column * 3 + t)] == level) out.push_back({column, t + 1});
    }
  }
  return out;
}

std::optional<Unlock> NextUnlock(int level) {
  std::optional<Unlock> best;
  for (int column = 0; column < 3; ++column) {
    for (int t = 0; t < 3; ++t) {
      const int at = AdvData::SkillLevels[static_cast<size_t>(column * 3 + t)];
      // Only a lower level replaces the best, so on a tie the earlier column wins. Nothing above
      // the level gives none.
      if (at > level && (!best || at < best->Level)) best = Unlock{at, column, t + 1};
    }
  }
  return best;
}

}  // namespace AdvSkills

// Quests.

namespace AdvQuest {

namespace {
// A quest is a row of four numbers: metric, target, reward kind and reward amount.
int Field(int quest, int field) {
  if (quest < 0 || quest >= Count) return 0;
  return AdvData::Quests[static_cast<size_t>(quest * 4 + field)];
}
template <class A>
int CountAbove(const A& values, size_t from, size_t to, int32_t atLeast) {
  int n = 0;
  for (size_t i = from; i < to && i < values.size(); ++i) n += values[i] >= atLeast ? 1 : 0;
  return n;
}
}  // namespace

int Target(int quest) { return Field(quest, 1); }
int RewardKind(int quest) { return Field(quest, 2); }
int RewardAmount(int quest) { return Field(quest, 3); }

bool IsDone(const AdvState& s, int quest) {
  return quest >= 0 && quest < Count && (static_cast<uint64_t>(s.QuestsDone) >> quest & 1u) != 0;
}

// The current value of what a quest measures; yes-or-no measures give 1 or 0. The number of slots
// is handed in because it is not read from the state.
int64_t Metric(const AdvState& s, int metric, int slots) {
  const auto& forge = s.Enhance;
  switch (metric) {
    case 0: return s.ChestsOpened;
    // The best slot counts here, while metric 18 takes the weakest, so there every slot has to
    // reach the target.
    case 1: return *std::max_element(forge.begin(), forge.end());
    case 2: return CountAbove(s.TalentLevels, 0, s.TalentLevels.size(), 1);
    case 3: return s.DailyChestDate != 0 ? 1 : 0;
    case 4: return forge[0];
    case 5: {
      // A lost fight counts as well; a hero past zone 0 or ascended needs no loss on record.
      const bool fought = std::any_of(s.BossLosses.begin(), s.BossLosses.end(), [](int32_t n) { return n > 0; });
      return s.Ascended || s.Zone > 0 || fought ? 1 : 0;
    }
    case 6: return s.BossDodges;
    case 7: return s.HuntZone >= 0 ? 1 : 0;
    case 8: return s.Blessing >= 0 || s.SecondBlessing >= 0 ? 1 : 0;
    case 9: return s.ActivePet >= 0 ? 1 : 0;
    case 10: return s.HeroLevel;
    // Ascending counts as one zone more.
    case 11: return s.Zone + (s.Ascended ? 1 : 0);
    case 12: return CountAbove(s.DexCounts, 0, 112, 1);
    case 13: {
      int64_t sum = 0;
      for (size_t i = 128; i < 128 + AdvData::ShinyBases.size(); ++i) sum += s.DexCounts[i];
      return sum;
    }
    case 14: return CountAbove(s.DexCounts, 0, 112, 30);
    case 15: return CountAbove(s.DexCounts, 0, 112, 300);
    case 16: return s.CompleteSets();
    case 17: return std::popcount(static_cast<uint32_t>(s.Legends));
    case 18: return *std::min_element(forge.begin(), forge.end());
    case 19: return std::popcount(static_cast<uint32_t>(s.Pets));
    case 20: return s.BestFloor;
    case 21: return slots;
    case 22: return std::popcount(static_cast<uint32_t>(s.ClassesAt30));
    default: return 0;
  }
}

// The target comes first, then the progress capped at it: a target of 10 with a measure of 14
// gives 10 and 10.
std::pair<int64_t, int64_t> Progress(const AdvState& s, int quest, int slots) {
  const int64_t target = Target(quest);
  return {target, std::min(target, Metric(s, Field(quest, 0), slots))};
}

// Marks each quest whose target is met, pays its reward and returns the newly finished ones.
std::vector<int> Check(AdvState& s, int slots, int classMask) {
  std::vector<int> done;
  if (s.HeroClass < 0) return done;
  // Class bits are only ever added, and before the loop, because metric 22 reads them there.
  s.ClassesAt30 |= classMask & 7;
  if (s.HeroLevel >= 30 && s.HeroClass <= 2) s.ClassesAt30 |= 1 << s.HeroClass;
  for (int q = 0; q < Count; ++q) {
    if (IsDone(s, q) || Metric(s, Field(q, 0), slots) < Target(q)) continue;
    // The bit stays set even if the measure falls later, so a reward is paid once.
    s.QuestsDone |= int64_t{1} << q;
    switch (RewardKind(q)) {
      case 0: s.Gems = AdvAdd(s.Gems, RewardAmount(q)); break;
      case 1: s.Gold += RewardAmount(q); break;
      default: AdvChestAdd(s, 2, s.Zone, 10, -1); break;
    }
    done.push_back(q);
  }
  return done;
}

// Lowest numbers first, and fewer than n when not enough are left.
std::vector<int> Open(const AdvState& s, int n) {
  std::vector<int> out;
  for (int q = 0; q < Count && static_cast<int>(out.size()) < n; ++q) {
    if (!IsDone(s, q)) out.push_back(q);
  }
  return out;
}

// The mask counts quests 0 to 39 only. With bits 0, 9 and 10 set this gives 3, and DoneLater,
// which shifts the first ten out, gives 1.
int DoneCount(const AdvState& s) { return std::popcount(static_cast<uint64_t>(s.QuestsDone) & ((uint64_t{1} << 40) - 1)); }
int DoneLater(const AdvState& s) {
  return std::popcount((static_cast<uint64_t>(s.QuestsDone) >> 10) & ((uint64_t{1} << 30) - 1));
}

}  // namespace AdvQuest

// Save slots and the day phase.

namespace AdvSlots {

namespace {
constexpr const char* StateKey = "state";
constexpr const char* NameKey = "name";
}  // namespace

// A missing or null state means that there is no slot. A name that is not text leaves the default
// name.
std::optional<Slot> Slot::FromJson(const nlohmann::json& node) {
  if (!node.is_object()) return std::nullopt;
  auto state = node.find(StateKey);
  if (state == node.end() || state->is_null()) return std::nullopt;
  Slot slot;
  slot.State = AdvState::FromJson(state->is_object() ? state->dump() : std::string());
  auto name = node.find(NameKey);
  if (name != node.end() && name->is_string()) slot.Name = name->get<std::string>();
  return slot;
}

nlohmann::json Slot::ToJson(const Slot& slot) {
  nlohmann::json j = nlohmann::json::object();
  // Parsed back from its text so that the state is nested as an object and not stored as one long
  // string.
  j[StateKey] = nlohmann::json::parse(slot.State.ToJson());
  j[NameKey] = slot.Name;
  return j;
}

// This list decides what survives a new game. A field not copied here, such as the gold or the
// hero's level, starts at its default, so a new lasting field of AdvState needs a line here.
void CarryOver(const AdvState& from, AdvState& into) {
  into.DexCounts = from.DexCounts;
  into.MinutesByKind = from.MinutesByKind;
  into.Pieces = from.Pieces;
  into.Legends = from.Legends;
  into.LegendPity = from.LegendPity;
  into.TowerLegends = from.TowerLegends;
  into.EggTimers = from.EggTimers;
  into.Pets = from.Pets;
  into.ActivePet = from.ActivePet;
  into.QuestsDone = from.QuestsDone;
  into.BossDodges = from.BossDodges;
  into.ClassesAt30 = from.ClassesAt30;
  into.DecosOwned = from.DecosOwned;
  into.DecoPlaced = from.DecoPlaced;
}

AdvState NewGame(int slot, int heroClass, const AdvState& old) {
  AdvState s;
  s.SlotIndex = slot;
  // Clamped so that the new game has a hero; a negative class means none is chosen.
  s.HeroClass = std::clamp(heroClass, 0, 2);
  CarryOver(old, s);
  return s;
}

// 0 for the hours 7 to 16, 1 for 5 and 6, 2 for 17 to 19, and 3 for the rest or whenever light is
// false.
int DayPhase(bool light, int localHour) {
  if (!light) return 3;
  if (localHour >= 7 && localHour <= 16) return 0;
  if (localHour >= 5 && localHour <= 6) return 1;
  if (localHour >= 17 && localHour <= 19) return 2;
  return 3;
}

int DayPhaseNow(bool light) {
  const auto now = static_cast<std::time_t>(Sys::UnixMs() / 1000);
  std::tm local{};
  localtime_r(&now, &local);
  return DayPhase(light, local.tm_hour);
}

uint32_t Mix(uint32_t a, uint32_t b, double t) {
  auto channel = [&](int shift) -> uint32_t {
    const double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    const double v = ca + (cb - ca) * t;
    // The limits come before the cast because casting an out-of-range double is undefined; the
    // negated test also catches NaN.
    const int32_t i = !(v > 0) ? 0 : v >= 255 ? 255 : static_cast<int32_t>(v);  // cut toward zero; NaN 0
    return static_cast<uint32_t>(i) << shift;
  };
  return 0xFF000000u | channel(16) | channel(8) | channel(0);
}

std::pair<uint32_t, uint32_t> DaySky(int phase, uint32_t top, uint32_t low, uint32_t darkTop, uint32_t darkLow) {
  switch (phase) {
    case 1: return {Mix(top, 0xFFF0B8C0, 0.6), Mix(low, 0xFFFBDDBA, 0.6)};
    case 2: return {Mix(top, 0xFFB07AB0, 0.55), Mix(low, 0xFFF4A86C, 0.6)};
    // This phase takes the dark pair as given, with no blending.
    case 3: return {darkTop, darkLow};
    default: return {top, low};
  }
}

}  // namespace AdvSlots
// The talents over the state.

int AdvTalent::Spent(const AdvState& s) {
  int sum = 0;
  for (int32_t level : s.TalentLevels) sum += Cost(level);
  return sum;
}

int AdvTalent::Bonus(const AdvState& s, int kind) {
  int sum = 0;
  for (size_t i = 0; i < s.TalentLevels.size(); ++i) {
    if (s.TalentLevels[i] >= 1 && s.TalentLevels[i] <= 3 && s.TalentKinds[i] == kind) {
      sum += AdvData::TalentValue(kind, s.TalentLevels[i]);
    }
  }
  return sum;
}

// Maps bonus kinds to talents: 14 takes talent 0, and 1 takes talent 1. Talent 5 adds to kinds 0
// and 1 only while hunting or in the tower.
int AdvTalent::Share(const AdvState& s, int bonusKind) {
  int r = 0;
  if (bonusKind == 14) r += Bonus(s, 0);
  if (bonusKind == 1) r += Bonus(s, 1);
  if ((bonusKind == 0 || bonusKind == 1) && (s.HuntZone >= 0 || s.InTower)) r += Bonus(s, 5);
  return r;
}

std::array<int, 3> AdvTalent::BossBonuses(const AdvState& s) { return {Bonus(s, 2), Bonus(s, 3), Bonus(s, 4)}; }

// The slot being changed is left out, or raising a talent would count it against its own limit.
int AdvTalent::KindCount(const AdvState& s, int kind, int exceptSlot) {
  int n = 0;
  for (int i = 0; i < AdvState::GearSlots; ++i) {
    if (i != exceptSlot && s.TalentLevels[static_cast<size_t>(i)] > 0 && s.TalentKinds[static_cast<size_t>(i)] == kind) ++n;
  }
  return n;
}

bool AdvTalent::Set(AdvState& s, int slot, int kind, int level) {
  // The casts turn negative numbers into huge ones, so one comparison checks both ends.
  if (static_cast<unsigned>(slot) > 6u || static_cast<unsigned>(kind) > 5u || static_cast<unsigned>(level) > 3u) {
    return false;
  }
  // At most two slots share a kind. Level 0 skips this test, so a slot can always be emptied as
  // far as the limit goes.
  if (level > 0 && KindCount(s, kind, slot) >= 2) return false;
  const auto i = static_cast<size_t>(slot);
  // The slot's old cost is given back before the new one is charged, and the hero's level is the
  // budget.
  const int newSpent = Spent(s) - Cost(s.TalentLevels[i]) + Cost(level);
  if (newSpent > s.HeroLevel) return false;
  s.TalentKinds[i] = kind;
  s.TalentLevels[i] = level;
  return true;
}

// Fills the slots in order with the class's default kinds, each up to level 3, at a price of 1, 2
// and 3 points. At hero level 8 the first slot takes 6, the second reaches level 1, and the last
// point stays unspent because level 2 costs 2.
void AdvTalent::Auto(AdvState& s) {
  const int c = s.HeroClass < 0 ? 0 : s.HeroClass > 2 ? 2 : s.HeroClass;
  int p = s.HeroLevel;
  for (size_t j = 0; j < 7; ++j) {
    s.TalentKinds[j] = AdvData::DefaultTalentKinds[static_cast<size_t>(c) * 7 + j];
    s.TalentLevels[j] = 0;
  }
  for (size_t i = 0; i < 7 && p > 0; ++i) {
    while (s.TalentLevels[i] < 3) {
      const int next = s.TalentLevels[i] + 1;
      if (p < next) return;  // the next level does not fit: the distribution ends here
      p -= next;
      s.TalentLevels[i] = next;
    }
  }
}

void AdvTalent::AutoIfOn(AdvState& s) {
  if (s.AutoTalentsOn && s.HeroClass >= 0) Auto(s);
}

// Goes from the last slot to the first so that earlier choices are kept, testing cost and kind
// afresh at each step. With one kind in slots 0, 2 and 5, slot 5 sees two others and is cleared;
// slot 2 then sees one and stays.
void AdvTalent::Fix(AdvState& s) {
  for (int i = 6; i >= 0; --i) {
    const auto at = static_cast<size_t>(i);
    if (s.TalentLevels[at] <= 0) continue;
    if (Spent(s) > s.HeroLevel || KindCount(s, s.TalentKinds[at], i) >= 2) s.TalentLevels[at] = 0;
  }
}

// The pets over the state.

bool AdvPets::StartEgg(AdvState& s, int pet) {
  // A running egg is refused too, as starting it again would reset its time.
  if (pet < 0 || pet >= AdvState::PetCount || Hatched(s, pet) || s.EggTimers[static_cast<size_t>(pet)] > 0) return false;
  s.EggTimers[static_cast<size_t>(pet)] = AdvState::EggMinutes;
  return true;
}

bool AdvPets::SetActive(AdvState& s, int pet) {
  // -1 puts the active pet away and needs no hatched pet.
  if (pet != -1 && !Hatched(s, pet)) return false;
  s.ActivePet = pet;
  return true;
}

// Only the active pet counts, and only for the one kind it carries.
int AdvPets::Bonus(const AdvState& s, int kind) {
  if (s.ActivePet < 0 || s.ActivePet >= AdvState::PetCount) return 0;
  const auto p = static_cast<size_t>(s.ActivePet);
  return AdvData::PetBonus[p * 2] == kind ? AdvData::PetBonus[p * 2 + 1] : 0;
}

}  // namespace Pylonar::Play
