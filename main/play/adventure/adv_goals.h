// The goal list: what happens next in the adventure and in how many active minutes (engine
// steps), derived from a state; -1 minutes marks something waiting for the player. Pure
// computation: nothing here changes the state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play::AdvGoals {

// Kinds: 0 boss ready, 1 talent points, 2 tower offer, 3 next level, 4 zone boss reachable,
// 5 tower milestone, 6 egg hatches, 7 daily chest, 8 features unlock, 9 hunt elite, 10 set
// completion, 11 collection tier, 12 session mastery, 13 next skill tier.
struct Goal {
  int32_t Kind = 0;
  int32_t Minutes = 0;
  int32_t Subject = 0;
  int32_t Step = 0;
  int32_t Detail = 0;
  bool operator==(const Goal&) const = default;
  std::string Printed() const;
};

inline constexpr int32_t Now = -1;

std::vector<Goal> Build(const AdvState& s, int64_t nowMs, int32_t today);
// The first `count` goals by minutes, then kind.
std::vector<Goal> Top(const AdvState& s, int64_t nowMs, int32_t today, size_t count);
double ExpRate(const AdvState& s);
std::optional<int32_t> LevelMinutes(const AdvState& s);
std::optional<int32_t> StageMinutes(const AdvState& s);
std::optional<int32_t> BossMinutes(const AdvState& s);
std::optional<int32_t> TowerMinutes(const AdvState& s);
std::optional<int32_t> DailyChestMinutes(const AdvState& s, int64_t nowMs, int32_t today);
std::optional<Goal> NextSkillGoal(const AdvState& s);
std::optional<Goal> SetGoal(const AdvState& s);
std::optional<Goal> DexGoal(const AdvState& s);
std::optional<Goal> MasteryGoal(const AdvState& s);

}  // namespace Pylonar::Play::AdvGoals
