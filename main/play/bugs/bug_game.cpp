#include "main/play/bugs/bug_game.h"

#include <chrono>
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
  return {local.tm_hour, local.tm_mon + 1};
}

int64_t UnixMsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

BugGame::BugGame(std::filesystem::path savePath, Hooks hooks, std::unique_ptr<BugRandom> rng)
    : log_(std::move(savePath), "Bug hunt", BugSave::ToJson, BugSave::FromJson),
      hooks_(std::move(hooks)),
      rng_(rng ? std::move(rng) : SystemBugRandom()) {
  sessionOpen_ = hooks_.sessionOpen;
  if (!hooks_.unixMs) hooks_.unixMs = UnixMsNow;
  if (!hooks_.localHourMonth) hooks_.localHourMonth = LocalHourMonth;
}

BugLog BugGame::Current() {
  std::lock_guard g(lock_);
  return log_.Current();
}

std::optional<nlohmann::ordered_json> BugGame::ExportJson() {
  std::lock_guard g(lock_);
  const BugLog& log = log_.Current();
  if (log.Rolls == 0 && log.Minutes == 0) return std::nullopt;
  return BugSave::ToJson(log);
}

bool BugGame::ImportJson(const nlohmann::json& object) {
  std::lock_guard g(lock_);
  log_.Put(BugSave::FromJson(object));
  return true;
}

bool BugGame::DesignCurrent() const { return hooks_.designCurrent && hooks_.designCurrent(); }

int64_t BugGame::IdleMs() const { return hooks_.idleMs ? hooks_.idleMs() : INT64_MAX; }

void BugGame::SetSessionOpen(std::function<bool()> open) {
  std::lock_guard g(sideLock_);
  sessionOpen_ = std::move(open);
}

bool BugGame::IsActive() {
  if (!DesignCurrent()) return false;
  std::function<bool()> open;
  {
    std::lock_guard g(sideLock_);
    open = sessionOpen_;
  }
  if (open && open() && IdleMs() <= IdleLimitMs) return true;
  return hooks_.sessionCounts && hooks_.sessionCounts();
}

void BugGame::Tick() {
  if (DesignCurrent() && IdleMs() <= IdleLimitMs) Credit(1, Source());
}

void BugGame::CreditIfActive(int64_t minutes, const std::string& source) {
  if (DesignCurrent()) Credit(minutes, source);
}

void BugGame::Credit(int64_t minutes, const std::string& source) {
  std::optional<BugFind> best;
  {
    std::lock_guard g(lock_);
    const BugLog log = log_.Current();
    const auto [hour, month] = hooks_.localHourMonth();
    const int64_t taken = std::min(minutes, MaxCreditMinutes);
    auto [next, finds] = BugRoll::Credit(*rng_, log, taken, hour, month, hooks_.unixMs(), source);
    log_.Put(next);
    int bestScore = 0;
    for (const BugFind& f : finds) {
      const int score = FindScore(f);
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
  RaiseChanged();
  if (best) Announce(*best);
}

int BugGame::FindScore(const BugFind& f) {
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

int BugGame::Subscribe(std::function<void()> changed) { return listeners_.Subscribe(std::move(changed)); }

void BugGame::Unsubscribe(int id) { listeners_.Unsubscribe(id); }

void BugGame::RaiseChanged() { listeners_.Raise(); }

void BugGame::Announce(const BugFind& find) {
  if (!hooks_.postToUi) return;
  auto tell = hooks_.tellCompanions;
  auto show = hooks_.showFind;
  hooks_.postToUi([find, tell, show] {
    if (tell) tell(find);
    if (show) show(find);
  });
}

void BugGame::SetSource(std::string source) {
  std::lock_guard g(sideLock_);
  source_ = std::move(source);
}

std::string BugGame::Source() const {
  std::lock_guard g(sideLock_);
  return source_;
}

}  // namespace Pylonar::Play::Bugs
