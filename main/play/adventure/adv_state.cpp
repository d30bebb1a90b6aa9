#include "main/play/adventure/adv_state.h"

#include <bit>

#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_engine.h"

namespace Pylonar::Play {

std::string Item::Printed() const {
  return "Item{Slot=" + std::to_string(Slot) + ", Kind=" + std::to_string(Kind) + ", Region=" + std::to_string(Region) +
         ", Rarity=" + std::to_string(Rarity) + ", Power=" + std::to_string(Power) + ", Seed=" + std::to_string(Seed) +
         ", SetPiece=" + (SetPiece ? "true" : "false") + "}";
}

const std::optional<Item>& AdvState::ItemAt(int slot) const {
  static const std::optional<Item> none;
  if (slot == 0) return HeroClass >= 0 && HeroClass < Classes ? Weapons[static_cast<size_t>(HeroClass)] : none;
  if (slot > 0 && slot < GearSlots) return Gear[static_cast<size_t>(slot)];
  return none;
}

int32_t AdvState::EnhancedPower(int32_t power, int32_t level) {
  return static_cast<int32_t>(static_cast<int64_t>(power) * (level * 3 + 100) / 100);
}

int32_t AdvState::ItemPower(int slot) const {
  const auto& item = ItemAt(slot);
  if (!item) return 0;
  return EnhancedPower(item->Power, Enhance[static_cast<size_t>(slot)]);
}

int64_t AdvState::GearPower() const {
  int64_t sum = 0;
  for (int i = 0; i < GearSlots; ++i) sum += ItemPower(i);
  return sum;
}

int AdvState::CountWhere() const {
  int n = 0;
  for (int32_t c : DexCounts) n += c > 0 ? 1 : 0;
  return n;
}

int AdvState::UnlockMask() const {
  int mask = 0;
  if (PastTutorial()) mask |= 3;
  // The hunt and what opens with it, once the first zone is behind.
  if (AdvEngine::CanHunt(*this)) mask |= 12;
  return mask;
}

void AdvState::ClampBossRetry(int64_t nowMs) {
  if (BossRetryAt - nowMs > RetryWaitMs) BossRetryAt = nowMs + RetryWaitMs;
}

int AdvState::RestMinutes(int64_t nowMs) const {
  const int64_t left = BossRetryAt - nowMs;
  if (left <= 0) return 0;
  const int64_t minutes = (left + 59999) / 60000;
  return minutes > 10 ? 10 : static_cast<int>(minutes);
}

// Sets and legends.

int AdvState::PiecesOf(int64_t pieces, int zone) {
  const unsigned shift = static_cast<unsigned>(zone * 5) & 63u;
  return std::popcount((static_cast<uint64_t>(pieces) >> shift) & 31u);
}

bool AdvState::HasPiece(int64_t pieces, int zone, int piece) {
  const unsigned bit = static_cast<unsigned>(piece + zone * 5) & 63u;
  return (static_cast<uint64_t>(pieces) >> bit & 1u) != 0;
}

bool AdvState::HasLegend(int32_t legends, int n) {
  return (static_cast<uint32_t>(legends) >> (static_cast<unsigned>(n) & 31u) & 1u) != 0;
}

int AdvState::CompleteSets() const {
  int n = 0;
  for (int z = 0; z < Zones; ++z) n += PiecesOf(Pieces, z) == 5 ? 1 : 0;
  return n;
}

// Talents.

namespace {
int Cost(int n) { return n * (n + 1) / 2; }
}  // namespace

int AdvState::TalentSpent() const {
  int sum = 0;
  for (int32_t level : TalentLevels) sum += Cost(level);
  return sum;
}

int AdvState::TalentBonus(int kind) const {
  int sum = 0;
  for (size_t i = 0; i < TalentLevels.size(); ++i) {
    if (TalentLevels[i] >= 1 && TalentLevels[i] <= 3 && TalentKinds[i] == kind) {
      sum += AdvData::TalentValue(kind, TalentLevels[i]);
    }
  }
  return sum;
}

int AdvState::TalentShare(int bonusKind) const {
  int r = 0;
  if (bonusKind == 14) r += TalentBonus(0);
  if (bonusKind == 1) r += TalentBonus(1);
  if ((bonusKind == 0 || bonusKind == 1) && (HuntZone >= 0 || InTower)) r += TalentBonus(5);
  return r;
}

std::array<int, 3> AdvState::BossTalents() const { return {TalentBonus(2), TalentBonus(3), TalentBonus(4)}; }

int AdvState::KindCount(int kind, int exceptSlot) const {
  int n = 0;
  for (int i = 0; i < GearSlots; ++i) {
    if (i != exceptSlot && TalentLevels[static_cast<size_t>(i)] > 0 && TalentKinds[static_cast<size_t>(i)] == kind) ++n;
  }
  return n;
}

bool AdvState::SetTalent(int slot, int kind, int level) {
  if (static_cast<unsigned>(slot) > 6u || static_cast<unsigned>(kind) > 5u || static_cast<unsigned>(level) > 3u) {
    return false;
  }
  if (level > 0 && KindCount(kind, slot) >= 2) return false;
  const auto i = static_cast<size_t>(slot);
  const int newSpent = TalentSpent() - Cost(TalentLevels[i]) + Cost(level);
  if (newSpent > HeroLevel) return false;
  TalentKinds[i] = kind;
  TalentLevels[i] = level;
  return true;
}

void AdvState::AutoTalents() {
  const int c = HeroClass < 0 ? 0 : HeroClass > 2 ? 2 : HeroClass;
  int p = HeroLevel;
  for (size_t j = 0; j < 7; ++j) {
    TalentKinds[j] = AdvData::DefaultTalentKinds[static_cast<size_t>(c) * 7 + j];
    TalentLevels[j] = 0;
  }
  for (size_t i = 0; i < 7 && p > 0; ++i) {
    while (TalentLevels[i] < 3) {
      const int next = TalentLevels[i] + 1;
      if (p < next) return;  // the next level does not fit: the distribution ends here
      p -= next;
      TalentLevels[i] = next;
    }
  }
}

void AdvState::AutoTalentsIfOn() {
  if (AutoTalentsOn && HeroClass >= 0) AutoTalents();
}

void AdvState::FixTalents() {
  for (int i = 6; i >= 0; --i) {
    const auto s = static_cast<size_t>(i);
    if (TalentLevels[s] <= 0) continue;
    if (TalentSpent() > HeroLevel || KindCount(TalentKinds[s], i) >= 2) TalentLevels[s] = 0;
  }
}

// Pets.

bool AdvState::StartEgg(int pet) {
  if (pet < 0 || pet >= PetCount || PetHatched(pet) || EggTimers[static_cast<size_t>(pet)] > 0) return false;
  EggTimers[static_cast<size_t>(pet)] = EggMinutes;
  return true;
}

bool AdvState::SetActivePet(int pet) {
  if (pet != -1 && !PetHatched(pet)) return false;
  ActivePet = pet;
  return true;
}

int AdvState::PetBonus(int kind) const {
  if (ActivePet < 0 || ActivePet >= PetCount) return 0;
  const auto p = static_cast<size_t>(ActivePet);
  return AdvData::PetBonus[p * 2] == kind ? AdvData::PetBonus[p * 2 + 1] : 0;
}

}  // namespace Pylonar::Play
