/*
 * Answers questions about a playthrough from the state's own fields: gear power, map and set
 * progress, unlocked parts and the boss wait. Nearly everything here is a pure read; the exception
 * is the limit put on the boss wait. Power is built up in layers, from the item in a slot, through
 * its enhancement, to the sum over the slots.
 */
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
  // A hero without a class (-1) has no weapon. The result refers into the state or to the shared
  // empty item, so it must not outlive the state.
  if (slot == 0) return HeroClass >= 0 && HeroClass < Classes ? Weapons[static_cast<size_t>(HeroClass)] : none;
  if (slot > 0 && slot < GearSlots) return Gear[static_cast<size_t>(slot)];
  return none;
}

int32_t AdvState::EnhancedPower(int32_t power, int32_t level) {
  // Each level adds 3 percent: power 1000 at level 10 gives 1300. The product is formed in 64
  // bits, as it could overflow 32; the division drops the fraction.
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
  // Adding 59999 rounds up: 60001 ms left give 2 minutes.
  const int64_t minutes = (left + 59999) / 60000;
  return minutes > 10 ? 10 : static_cast<int>(minutes);
}

// Sets and legends.

int AdvState::PiecesOf(int64_t pieces, int zone) {
  // Each zone owns five bits, so zone 2 uses bits 10 to 14.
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

}  // namespace Pylonar::Play
