/*
 * Turns credited minutes into bug finds and keeps the hunt's log. Tick asks the side object
 * whether the minute counts, then Credit rolls the finds, stores the new log and announces the
 * best one. Access to the log goes through one lock, while change notices are sent outside it.
 */
#include "main/play/bugs/bug_game.h"

#include <ctime>
#include <vector>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/play/bugs/bug_save.h"

namespace Pylonar::Play::Bugs {

using Base::App;
using Base::Lang;

namespace {

std::pair<int, int> LocalHourMonth() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_mon counts from 0, so 1 is added to get months 1..12.
  return {local.tm_hour, local.tm_mon + 1};
}

}  // namespace

BugGame::BugGame(std::filesystem::path savePath, Neighbours neighbours, std::unique_ptr<BugRandom> rng)
    : log_(std::move(savePath), "Bug hunt", BugSave::ToJson, BugSave::FromJson),
      localHourMonth_(neighbours.localHourMonth ? neighbours.localHourMonth : LocalHourMonth),
      side_("Bug hunt", neighbours),
      rng_(rng ? std::move(rng) : SystemBugRandom()) {}

BugLog BugGame::Current() {
  std::lock_guard g(lock_);
  return log_.Current();
}

std::optional<nlohmann::ordered_json> BugGame::ExportJson() {
  std::lock_guard g(lock_);
  const BugLog& log = log_.Current();
  // A log without rolls or minutes counts as empty and yields no export.
  if (log.Rolls == 0 && log.Minutes == 0) return std::nullopt;
  return BugSave::ToJson(log);
}

bool BugGame::ImportJson(const nlohmann::json& object) {
  std::lock_guard g(lock_);
  log_.Put(BugSave::FromJson(object));
  return true;
}

bool BugGame::IsActive() { return side_.DesignCurrent() && side_.SessionCounts(); }

void BugGame::Tick() {
  if (side_.MinuteCounts()) Credit(1, Source());
}

void BugGame::Credit(int64_t minutes, const std::string& source) {
  std::optional<BugFind> best;
  {
    // Held from reading the log to storing it, so an import in between can't be overwritten.
    std::lock_guard g(lock_);
    const BugLog log = log_.Current();
    const auto [hour, month] = localHourMonth_();
    const int64_t taken = std::min(minutes, MaxCreditMinutes);
    auto [next, finds] = BugRoll::Credit(*rng_, log, taken, hour, month, side_.UnixMs(), source);
    log_.Put(next);
    int bestScore = 0;
    for (const BugFind& f : finds) {
      const int score = FindScore(f);
      // The first find is taken even with a negative score, and on a tie the earlier one stays.
      if (!best || score > bestScore) {
        best = f;
        bestScore = score;
      }
    }
    for (const BugFind& f : finds) {
      if (f.Kind) {
        App::Log("Bug hunt: caught " + f.Kind->SourceName() + " · " + Lang::Format("{0}", {f.Size}) + " mm");
      } else {
        App::Log("Bug hunt: junk " + std::to_string(f.JunkIndex));
      }
    }
  }
  // The lock is released by now, so a listener may call Current().
  side_.RaiseChanged();
  if (best) side_.Announce(*best);
}

int BugGame::FindScore(const BugFind& f) {
  // Novelty outweighs the rest: a new tier 0 catch scores 100, a known golden giant of tier 4 that
  // is also a tenth 50 + 40 + 5 + 2 = 97. Junk starts at −10.
  int score = 0;
  if (f.NewKind) score += 100;
  if (f.Golden) score += 50;
  score += f.Kind ? 10 * f.Kind->Tier : -10;
  if (f.Giant) {
    score += 5;
  } else if (f.Big) {
    score += 3;
  }
  if (f.Tenth) score += 2;
  return score;
}

}  // namespace Pylonar::Play::Bugs
