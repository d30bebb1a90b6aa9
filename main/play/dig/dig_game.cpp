/*
 * Turns minutes and session starts into digs on one shared log. OnSession and Credit pass a rule
 * to Step, which runs it under the lock, stores the new log, picks the best find, then releases
 * the lock before telling listeners and announcing. The lock is not recursive, so nothing that
 * runs under it may call Current or another locking method. Import and the era choice follow the
 * same order: store first, then notify.
 */
#include "main/play/dig/dig_game.h"

#include <algorithm>
#include <ctime>

#include "main/base/app.h"
#include "main/play/dig/dig_save.h"
#include "platform/clock.h"

namespace Pylonar::Play::Fossils {

using Base::App;

// localtime_r fills a caller-owned struct, so threads don't share a buffer. Its months count from
// 0 and its years from 1900, hence the corrections.
DigGame::LocalNow DigGame::LocalTime(int64_t unixMs) {
  const std::time_t t = static_cast<std::time_t>(unixMs / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  return {local.tm_hour, local.tm_mon + 1, DayKey(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)};
}

DigGame::DigGame(std::filesystem::path savePath, Neighbours neighbours, std::unique_ptr<DigRandom> rng)
    : log_(std::move(savePath), "Fossil dig", DigSave::ToJson, DigSave::FromJson),
      localNow_(neighbours.localNow ? neighbours.localNow : [] { return LocalTime(Sys::UnixMs()); }),
      side_("Fossil dig", neighbours),
      rng_(rng ? std::move(rng) : Bugs::SystemBugRandom()) {}

DigLog DigGame::Current() {
  std::lock_guard g(lock_);
  return log_.Current();
}

std::optional<nlohmann::ordered_json> DigGame::ExportJson() {
  std::lock_guard g(lock_);
  const DigLog& log = log_.Current();
  // An era choice alone does not make a log worth exporting.
  if (log.Digs == 0 && log.Minutes == 0) return std::nullopt;
  return DigSave::ToJson(log);
}

bool DigGame::ImportJson(const nlohmann::json& object) {
  {
    std::lock_guard g(lock_);
    log_.Put(DigSave::FromJson(object));
  }
  // Raised after the inner block has released the lock, because a listener may read Current, which
  // takes it again.
  RaiseChanged();
  return true;
}

void DigGame::SetEra(int era) {
  {
    std::lock_guard g(lock_);
    DigLog next = log_.Current();
    next.Era = std::clamp(era, 0, DigKinds::Eras);
    log_.Put(next);
  }
  RaiseChanged();
}

// CappedToday takes the lock, so this must not be called while it is held.
bool DigGame::IsActive() { return side_.DesignCurrent() && !CappedToday() && side_.SessionCounts(); }

void DigGame::OnSession(const std::string& hostTitle, bool daily) {
  if (!side_.DesignCurrent()) return;
  // Set before the dig, so that later minutes are credited to this host even when no free dig was
  // asked for.
  SetSource(hostTitle);
  if (!daily) {
    RaiseChanged();
    return;
  }
  Step([this, &hostTitle](const DigLog& log, const LocalNow& now, int64_t ms) {
    return DigRoll::DailyDig(*rng_, log, now.hour, now.month, now.dayKey, hostTitle, ms);
  });
}

void DigGame::Tick() {
  if (side_.MinuteCounts()) Credit(1, Source());
}

// Applies without testing the design or idle time; Tick makes that check for its own minutes.
void DigGame::Credit(int64_t minutes, const std::string& source) {
  Step([this, minutes, &source](const DigLog& log, const LocalNow& now, int64_t ms) {
    return DigRoll::Credit(*rng_, log, minutes, now.hour, now.month, now.dayKey, source, ms);
  });
}

void DigGame::Step(
    const std::function<std::pair<DigLog, std::vector<DigFind>>(const DigLog&, const LocalNow&, int64_t)>& rule) {
  std::optional<DigFind> best;
  {
    std::lock_guard g(lock_);
    const DigLog log = log_.Current();
    // The clock and the rule run under the lock, so neither may call back into the game.
    auto [next, finds] = rule(log, localNow_(), side_.UnixMs());
    log_.Put(next);
    best = BestFind(finds);
  }
  RaiseChanged();
  if (best) side_.Announce(*best);
}

std::optional<DigFind> DigGame::BestFind(const std::vector<DigFind>& finds) {
  std::optional<DigFind> best;
  int bestScore = 0;
  for (const DigFind& f : finds) {
    if (f.Kind)
      App::Log("Fossil dig: found " + f.Kind->SourceName() + " · " + std::to_string(f.Piece) +
               (f.Completed ? " · complete" : "") + (f.Bonus ? " · bonus" : ""));
    else
      App::Log("Fossil dig: found something unknown");
    const int score = FindScore(f);
    // Testing for an empty best lets a first find with a negative score win, and the strict
    // comparison keeps the earliest on a tie.
    if (!best || score > bestScore) {
      best = f;
      bestScore = score;
    }
  }
  return best;
}

// Completion outweighs novelty, and both outweigh rarity: completing a known kind of rarity 4
// gives 200 + 40 = 240, a new common kind completed at once gives 300.
int DigGame::FindScore(const DigFind& f) {
  int score = 0;
  if (f.Completed) score += 200;
  if (f.NewKind) score += 100;
  score += f.Kind ? 10 * f.Kind->Rarity : -10;
  if (f.Bonus) score += 5;
  if (f.Duplicate) score -= 60;
  return score;
}

}  // namespace Pylonar::Play::Fossils
