/*
 * Estimates what a hero will reach next and in how many minutes, reading the state without
 * changing it. Most estimates divide what is left by the gain per step at the present power, and
 * one step stands for one minute. They round up, so a started minute counts whole, and a goal that
 * does not apply gives an empty result. Build collects the goals that apply, and Top orders them
 * by time and cuts the list.
 */
#include "main/play/adventure/adv_goals.h"

#include <algorithm>
#include <cmath>

#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_engine.h"
#include "main/play/adventure/adv_journal.h"
#include "main/play/adventure/adv_math.h"
#include "main/play/adventure/adv_rules.h"
#include "main/play/adventure/adv_tower.h"

namespace Pylonar::Play::AdvGoals {

namespace {

int32_t Ceil(double v) { return AdvTrunc(std::ceil(v)); }
int32_t AtLeastOne(int32_t v) { return std::max(1, v); }
// Progress past the target counts as nothing left, so an estimate cannot turn negative.
double Left(double v) { return v > 0 ? v : 0; }
// Forces the zone into 0 to 7, so it can index the zone tables whatever the state holds.
size_t Z(int zone) { return static_cast<size_t>(std::clamp(zone, 0, 7)); }

// Progress per step on a tower floor. Bonus 15 is a percentage on top: a bonus of 20 gives a
// factor of 120 / 100.
double FloorSteps(const AdvState& s, int64_t power, int floor) {
  return AdvTower::ProgressFactor(floor) *
         AdvEngine::SpeedFactor(static_cast<double>(power) / AdvTower::FloorPower(floor)) * 2 *
         (AdvEngine::Bonus(s, 15) + 100) / 100;
}

double StageSpeed(const AdvState& s, int64_t power, int stage) {
  return AdvEngine::SpeedFactor(static_cast<double>(power) / AdvEngine::EnemyPower(s.Zone, stage)) * 2;
}

}  // namespace

std::string Goal::Printed() const {
  return "Goal{Kind=" + std::to_string(Kind) + ", Minutes=" + std::to_string(Minutes) + ", Subject=" +
         std::to_string(Subject) + ", Step=" + std::to_string(Step) + ", Detail=" + std::to_string(Detail) + "}";
}

// Experience per step: two kills, raised by bonus 1 in percent. With a base of 50 and a bonus of
// 20 this is 120 * 100 / 100 = 120. The stage is capped at 9, so stage 10, the boss, uses the
// kills of stage 9.
double ExpRate(const AdvState& s) {
  double base;
  if (s.InTower) {
    base = AdvTower::KillExp(s.Floor) * (AdvTower::FloorKind(s.Floor) == 1 ? 2 : 1);
  } else {
    base = AdvEngine::ExpPerKill(s.Zone, std::min(s.Stage, 9)) * AdvEngine::HuntFactor(s);
  }
  return (AdvEngine::Bonus(s, 1) + 100) * (2 * base) / 100;
}

std::optional<int32_t> LevelMinutes(const AdvState& s) {
  // The lower bound also keeps the table index valid, and at the level cap there is no next level
  // to estimate.
  if (s.HeroLevel >= AdvEngine::LevelCap(s) || s.HeroLevel < 1) return std::nullopt;
  return AtLeastOne(Ceil(Left(AdvData::LevelExp[static_cast<size_t>(s.HeroLevel)] - s.Exp) / ExpRate(s)));
}

std::optional<Goal> NextSkillGoal(const AdvState& s) {
  const auto next = AdvSkills::NextUnlock(s.HeroLevel);
  if (!next || next->Level > AdvEngine::LevelCap(s) || s.HeroLevel < 1) return std::nullopt;
  // Adds the rest of the current level to the full cost of each level before the unlock. At level
  // 18 with an unlock at 20, that is what is left of 18 plus all of 19.
  double needed = Left(AdvData::LevelExp[static_cast<size_t>(std::min(s.HeroLevel, 150))] - s.Exp);
  for (int i = s.HeroLevel + 1; i < next->Level; ++i) needed += AdvData::LevelExp[static_cast<size_t>(i)];
  return Goal{13, AtLeastOne(Ceil(needed / ExpRate(s))), next->Level, next->Column, next->Tier};
}

std::optional<int32_t> StageMinutes(const AdvState& s) {
  // The stage does not advance towards a boss in these cases, so there is no time to give.
  if (s.BossReady || s.Ascended || s.HeroClass < 0 || s.HuntZone >= 0) return std::nullopt;
  const int64_t power = AdvEngine::PowerOf(s);
  const double length = AdvData::StageLength[Z(s.Zone)];
  return AtLeastOne(Ceil(Left(length - s.StageProgress) / StageSpeed(s, power, s.Stage)));
}

std::optional<int32_t> BossMinutes(const AdvState& s) {
  const auto first = StageMinutes(s);
  if (!first) return std::nullopt;
  const int64_t power = AdvEngine::PowerOf(s);
  const double length = AdvData::StageLength[Z(s.Zone)];
  int64_t sum = *first;
  // Each later stage is rounded up on its own. From stage 7 this adds stages 8 and 9 to the rest
  // of 7, all at today's power, so levels gained on the way are not counted.
  for (int stage = s.Stage + 1; stage <= 9; ++stage) sum += Ceil(length / StageSpeed(s, power, stage));
  return AdvAdd(0, sum);
}

std::optional<int32_t> TowerMinutes(const AdvState& s) {
  const auto eta = AdvTower::Eta(s);
  if (!eta) return std::nullopt;
  const int64_t power = AdvEngine::PowerOf(s);
  int64_t sum = *eta;
  const int milestone = AdvTower::NextMilestone(s.Floor);
  // Eta covers the current floor, so the sum starts one above it and includes the milestone floor
  // itself.
  for (int f = s.Floor + 1; f <= milestone; ++f) sum += Ceil(AdvTower::FloorLength / FloorSteps(s, power, f));
  return AdvAdd(0, sum);
}

std::optional<int32_t> DailyChestMinutes(const AdvState& s, int64_t nowMs, int32_t today) {
  if (today == s.DailyChestDate) return std::nullopt;
  // At least 72000000 ms, 20 hours, must have passed since the last chest. A clock set back before
  // that chest also gives no estimate.
  if (nowMs < s.DailyChestAt || nowMs - s.DailyChestAt <= 71999999) return std::nullopt;
  // Minutes kept from another date count as zero. With 7 minutes played today 3 remain, and past
  // 10 the answer stays at 1.
  const int32_t played = s.TodayDate == today ? s.TodayMinutes : 0;
  return std::max(1, 10 - played);
}

std::optional<Goal> SetGoal(const AdvState& s) {
  int best = -1, bestKey = 0;
  for (int z = 0; z < AdvState::Zones; ++z) {
    const int n = AdvState::PiecesOf(s.Pieces, z);
    // More pieces win, then the lower zone: 4 pieces in zone 7 score 393 and beat 3 pieces in zone
    // 0 with 300.
    if ((n == 3 || n == 4) && (best < 0 || n * 100 - z > bestKey)) {
      best = z;
      bestKey = n * 100 - z;
    }
  }
  if (best < 0) return std::nullopt;
  const int n = AdvState::PiecesOf(s.Pieces, best);
  int missing = 0;
  // One bit for each piece not yet held: with pieces 0, 1 and 3 in hand, bits 2 and 4 are set,
  // which gives 20.
  for (int p = 0; p < 5; ++p) missing |= AdvState::HasPiece(s.Pieces, best, p) ? 0 : 1 << p;
  // The minutes here are fixed values that only place the goal in the sorted list, not an
  // estimate.
  return Goal{10, n == 4 ? 61 : 100000, best, n, missing};
}

std::optional<Goal> DexGoal(const AdvState& s) {
  int zone, stage;
  if (s.InTower) {
    zone = AdvTower::FloorZone(s.Floor);
    stage = 9;
  } else if (s.HuntZone >= 0 && !s.Ascended) {
    zone = s.HuntZone;
    stage = 9;
  } else {
    zone = s.Zone;
    stage = std::min(s.Stage, 9);
  }
  zone = static_cast<int>(Z(zone));
  const int c = AdvEngine::PoolSize(stage);
  int entry = -1;
  int64_t needed = 0;
  for (int i = zone * 14; i < zone * 14 + c; ++i) {
    const int64_t k = s.DexCounts[static_cast<size_t>(i)];
    const int64_t need = AdvStamp::ToNext(k);
    // Skips entries with no count yet and those with nothing left to reach. Among the rest the
    // smallest need wins, and the earlier entry wins a tie.
    if (k > 0 && need > 0 && (entry < 0 || need < needed)) {
      entry = i;
      needed = need;
    }
  }
  if (entry < 0) return std::nullopt;
  const int tier = AdvStamp::Tier(s.DexCounts[static_cast<size_t>(entry)]);
  // Treats two kills per step as spread evenly over the c entries of the pool: 6 entries and 5
  // needed kills give 6 * 5 * 0.5 = 15 minutes.
  return Goal{11, Ceil(static_cast<double>(c * needed) * 0.5), entry, tier + 1, static_cast<int32_t>(needed)};
}

std::optional<Goal> MasteryGoal(const AdvState& s) {
  std::optional<Goal> best;
  int64_t bestDiff = 0;
  for (int i = 0; i < 3; ++i) {
    const int64_t m = s.MinutesByKind[static_cast<size_t>(i)];
    if (m <= 0) continue;
    const int tier = AdvStamp::Milestones(m);
    // Three milestones reached means the kind is finished; the check also comes before the tier is
    // used as a table index.
    if (tier >= 3) continue;
    const int64_t diff = AdvData::MasteryMinutes[static_cast<size_t>(tier)] - m;
    if (!best || diff < bestDiff) {
      best = Goal{12, AdvAdd(0, diff), i, tier + 1, 0};
      bestDiff = diff;
    }
  }
  return best;
}

std::vector<Goal> Build(const AdvState& s, int64_t nowMs, int32_t today) {
  std::vector<Goal> g;
  if (s.BossReady) g.push_back({0, Now, 0, 0, 0});
  if (const int p = AdvTalent::Points(s); p > 0) g.push_back({1, Now, p, 0, 0});
  if (!s.TowerOffers.empty()) g.push_back({2, Now, 0, 0, 0});
  if (const auto m = LevelMinutes(s)) g.push_back({3, *m, s.HeroLevel + 1, 0, 0});
  if (const auto skill = NextSkillGoal(s)) g.push_back(*skill);
  if (const auto m = BossMinutes(s)) g.push_back({4, *m, s.Zone, 0, 0});
  if (const auto m = TowerMinutes(s)) g.push_back({5, *m, AdvTower::NextMilestone(s.Floor), 0, 0});
  int32_t egg = 0;
  // Finds the shortest running timer, where 0 means not running: timers of 0, 40 and 25 give 25.
  for (int32_t t : s.EggTimers) egg = t > 0 && (egg == 0 || t < egg) ? t : egg;
  if (egg > 0) g.push_back({6, egg, 0, 0, 0});
  if (const auto m = DailyChestMinutes(s, nowMs, today)) g.push_back({7, *m, 0, 0, 0});
  if (s.Steps < 30) g.push_back({8, static_cast<int32_t>(30 - s.Steps), 0, 0, 0});
  // Counts down to the next multiple of 30: 45 hunt steps leave 15, and exactly 60 leave a full
  // 30, not 0.
  if (s.HuntZone >= 0 && !s.Ascended) g.push_back({9, 30 - s.HuntSteps % 30, 0, 0, 0});
  if (const auto set = SetGoal(s)) g.push_back(*set);
  if (const auto dex = DexGoal(s)) g.push_back(*dex);
  if (const auto mastery = MasteryGoal(s)) g.push_back(*mastery);
  return g;
}

std::vector<Goal> Top(const AdvState& s, int64_t nowMs, int32_t today, size_t count) {
  if (s.HeroClass < 0) return {};
  auto goals = Build(s, nowMs, today);
  std::stable_sort(goals.begin(), goals.end(), [](const Goal& a, const Goal& b) {
    // Equal times fall back to the lower kind, so the order does not jump between calls with the
    // same state.
    return a.Minutes != b.Minutes ? a.Minutes < b.Minutes : a.Kind < b.Kind;
  });
  std::vector<Goal> out;
  for (const auto& goal : goals) {
    if (out.size() >= count) break;
    if (std::none_of(out.begin(), out.end(), [&](const Goal& o) { return o.Kind == goal.Kind; })) out.push_back(goal);
  }
  return out;
}

}  // namespace Pylonar::Play::AdvGoals
