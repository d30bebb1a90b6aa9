// The endless tower after the last zone: floors of six kinds that repeat every 60 floors, a
// boss on every tenth floor, upgrades offered after each tower boss, tower legendaries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/play/adventure/adv_engine.h"

namespace Pylonar::Play::AdvTower {

inline constexpr double FloorLength = 145;
inline constexpr int MaxUpgradeLevel = 5;

int32_t FloorPower(int floor);  // floor clamped to 1..200
int FloorKind(int floor);
int FloorZone(int floor);
int BossZoneOf(int floor);
int NextMilestone(int floor);
int32_t BossPower(int floor);
double KillExp(int floor);
double KillGold(int floor);
// The floor-progress factor of the floor's kind (0.8, 0.85 or 1).
double ProgressFactor(int floor);
int Bonus(const AdvState& s, int kind);
bool Enter(AdvState& s);
void Fight(AdvState& s, int kind, AdvRng& rng, AdvEvents& events);
// A won tower boss on floor b: pays and moves on; returns the gold paid.
int32_t FloorCleared(AdvState& s, int kind, AdvRng& rng, int floor);
int PickLegend(const AdvState& s, AdvRng& rng);
std::vector<int32_t> PickOffers(AdvRng& rng, const std::array<int32_t, AdvState::TowerUpgradeCount>& levels);
int Preferred(const std::vector<int32_t>& offers);
bool Buy(AdvState& s, int upgrade);
// Minutes until the floor is cleared; none while its boss waits or outside the tower.
std::optional<int32_t> Eta(const AdvState& s);
std::string FloorTitle(const AdvState& s);
std::string RankTitle(const AdvState& s);
std::string FloorKindName(int kind);

}  // namespace Pylonar::Play::AdvTower
