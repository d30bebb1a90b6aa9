// The adventure's engine: one step per minute of active use. A step fights a few monsters,
// gives experience and gold, rolls gear, raises levels, moves through the stages of a zone
// until its boss is ready, counts hunts and hatches eggs. Everything here is a plain function
// over one state and one generator: the same state and seed always give the same step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "main/play/adventure/adv_rng.h"
#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play {

// What a step, a chest or the tower reports, in the order it happened.
namespace AdvEv {
struct Level {
  int Value = 0;  // the new level
  bool operator==(const Level&) const = default;
};
struct Gear {
  Item Worn;  // the item now worn
  bool operator==(const Gear&) const = default;
};
struct NewMon {
  int Entry = 0;  // collection entry zone * 14 + n
  bool operator==(const NewMon&) const = default;
};
struct Shiny {
  int Entry = 0;  // 128 + shiny index
  bool operator==(const Shiny&) const = default;
};
struct Flag {
  int Reached = 0;  // flags now reached in the stage
  bool operator==(const Flag&) const = default;
};
struct Elite {
  bool operator==(const Elite&) const = default;
};
struct Stage {
  int Value = 0;  // the new stage 2..9
  bool operator==(const Stage&) const = default;
};
struct BossReady {
  int Zone = 0;
  bool operator==(const BossReady&) const = default;
};
struct HuntElite {
  int Zone = 0;
  bool operator==(const HuntElite&) const = default;
};
struct Piece {
  int Zone = 0;
  int Index = 0;  // 0..4
  bool operator==(const Piece&) const = default;
};
struct Legend {
  int Index = 0;  // 0..15
  bool operator==(const Legend&) const = default;
};
struct Floor {
  int Value = 0;  // the new tower floor
  bool operator==(const Floor&) const = default;
};
struct TowerLegend {
  int Index = 0;  // 0..7
  bool operator==(const TowerLegend&) const = default;
};
struct Hatch {
  int Pet = 0;
  bool operator==(const Hatch&) const = default;
};
}  // namespace AdvEv

using AdvEvent = std::variant<AdvEv::Level, AdvEv::Gear, AdvEv::NewMon, AdvEv::Shiny, AdvEv::Flag, AdvEv::Elite,
                              AdvEv::Stage, AdvEv::BossReady, AdvEv::HuntElite, AdvEv::Piece, AdvEv::Legend,
                              AdvEv::Floor, AdvEv::TowerLegend, AdvEv::Hatch>;
using AdvEvents = std::vector<AdvEvent>;

// "Kind{field=value, ...}", for logs and test messages.
std::string Printed(const AdvEvent& e);

template <class T>
int CountOf(const AdvEvents& events) {
  int n = 0;
  for (const auto& e : events) n += std::holds_alternative<T>(e) ? 1 : 0;
  return n;
}

namespace AdvEngine {

// The kind of remote session of a step: 0 none or RDP, 1 SSH, 2 VNC.
AdvEvents Step(AdvState& s, int kind, AdvRng& rng);

// Table helpers (zones clamped to 0..7, stages as stated).
int32_t EnemyPower(int zone, int stage);  // stage clamped to 0..10
double ExpPerKill(int zone, int stage);
double GoldPerKill(int zone, int stage);
int PoolSize(int stage);  // stage clamped to 1..9
double SpeedFactor(double ratio);
int32_t ZoneBossPower(int zone);

// The hero's power figure.
int64_t PowerOf(const AdvState& s);
// The integer percentage of a bonus kind 0..15 from every source.
int Bonus(const AdvState& s, int kind);
// The collection's power bonus in basis points and that of complete sets.
int DexBonus(const AdvState& s);
int SetBonus(const AdvState& s);

// One fight of a step (a tower fight while in the tower).
void Fight(AdvState& s, int kind, AdvRng& rng, AdvEvents& events);
int PickMonster(const AdvState& s, int zone, int stage, AdvRng& rng);
double HuntFactor(const AdvState& s);
void Drop(AdvState& s, int kind, double mult, double factor, AdvRng& rng, AdvEvents* events);
void LevelUps(AdvState& s, AdvEvents* events);
int LevelCap(const AdvState& s);
void StageProgress(AdvState& s, int zone, int stage, int kind, AdvRng& rng, AdvEvents& events);
void HuntTick(AdvState& s, int kind, AdvRng& rng, AdvEvents& events);
bool FarmingCleared(const AdvState& s);

// Rolls one item and equips it when strictly stronger; returns the rolled item. piece -1 is an
// ordinary roll, 0..4 that set piece of the zone.
Item RollGear(AdvState& s, int kind, AdvRng& rng, int minRarity, AdvEvents* events,
              std::optional<int> stageOverride = std::nullopt, std::optional<int> zoneOverride = std::nullopt,
              int piece = -1, int rarityBonus = 0);
Item RollLegend(AdvState& s, int kind, int legend, int32_t refPower, AdvRng& rng, AdvEvents* events);
Item RollTowerLegend(AdvState& s, int kind, int towerLegend, AdvRng& rng, AdvEvents* events);

// Hunts.
bool CanHunt(const AdvState& s);
bool CanHuntZone(const AdvState& s, int zone);
// z -1 stops the hunt; a zone that cannot be hunted is refused.
bool StartHunt(AdvState& s, int zone);

}  // namespace AdvEngine
}  // namespace Pylonar::Play
