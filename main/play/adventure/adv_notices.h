// Who hears of the adventure: the listeners of its changes, of its notices (toasts) and of the
// boss fights it starts, and the companion devices told of a boss that is ready. Each call
// reaches its listeners through the game's `later`, so that they run on the caller's thread
// once the game's lock is let go, never while it is held; a listener that throws is logged and
// the others still hear. A notice that is not forced is dropped within ToastGapMs of the last
// one shown. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "main/play/adventure/adv_boss.h"

namespace Pylonar::Play {

// A notice. BossReady: zone, milestone floor (0 outside the tower); BossWon: two numbers of the
// battle; Skill: level, hero class; Legend and TowerLegend: index, hero class; Hatch: pet;
// Deco: decoration.
struct AdvToast {
  enum class Kind { BossReady, BossWon, Skill, Legend, TowerLegend, Hatch, Deco };
  Kind What = Kind::BossReady;
  int32_t A = 0;
  int32_t B = 0;
  bool operator==(const AdvToast&) const = default;
  bool Forced() const { return What == Kind::BossReady || What == Kind::BossWon || What == Kind::Skill; }
};

class AdvNotices {
 public:
  static constexpr int64_t ToastGapMs = 600000;
  using Later = std::function<void(std::function<void()>)>;
  // A boss-ready notice shown, for the companion devices (empty: nobody is told).
  using PlayEvent = std::function<void(int zone, int floor)>;

  AdvNotices(Later later, PlayEvent playEvent);

  void OnChanged(std::function<void()> fn);
  void OnToast(std::function<void(const AdvToast&)> fn);
  void OnFightStarted(std::function<void(const AdvBoss::Live&)> fn);

  void Changed();
  // Raises a notice (dropped when not forced within ToastGapMs of the last one shown).
  void Raise(const AdvToast& toast);
  void FightStarted(const AdvBoss::Live& fight);

 private:
  template <class Fn, class... A>
  void CallAll(const std::vector<Fn>& listeners, const char* what, const A&... args);

  Later later_;
  PlayEvent playEvent_;
  std::atomic<int64_t> lastToastTick_{0};
  std::mutex lock_;
  std::vector<std::function<void()>> changed_;
  std::vector<std::function<void(const AdvToast&)>> toasts_;
  std::vector<std::function<void(const AdvBoss::Live&)>> fights_;
};

}  // namespace Pylonar::Play
