/*
 * Connects the main window with the game in both directions. The window's calls are passed on to
 * the game, while the game's notices and fights reach the window through callbacks kept in a
 * shared block. The window's answers sit in a second shared block, which the game can query before
 * the link exists. Both blocks have their own lock, and callbacks are copied under it and called
 * after it is released.
 */
#include "main/play/adventure/adv_link.h"

#include <algorithm>

#include "main/base/lang.h"
#include "main/play/adventure/adv_deco.h"
#include "main/play/adventure/adv_engine.h"
#include "main/play/adventure/adv_names.h"
#include "main/play/adventure/adv_texts.h"

namespace Pylonar::Play {

using Base::Lang;

// Covers a fight nobody settled: it is run to its end, since its result is needed first, then
// finished and dropped, and a win raises the notice. If the game is already gone there is nothing
// to settle. Exceptions stop here because one leaving a destructor would end the program.
AdvBossLive::~AdvBossLive() {
  if (settled_) return;
  try {
    if (auto game = game_.lock()) {
      fight_.Sim->RunToEnd();
      const auto result = game->FinishFight(fight_);
      game->DropFight(fight_);
      if (result && result->Won) game->Notices().Raise({AdvToast::Kind::BossWon, result->Zone, 0});
    }
  } catch (const std::exception&) {
    // Settling failed: the fight is forgotten and the boss waits as before.
  }
}

std::optional<AdvBoss::BossResult> AdvBossLive::Settle() {
  if (settled_ || !fight_.Sim->Ended()) return std::nullopt;
  // Set before the game is called, so the destructor will not finish the same fight a second time,
  // even if FinishFight throws.
  settled_ = true;
  auto game = game_.lock();
  if (!game) return std::nullopt;
  auto result = game->FinishFight(fight_);
  game->DropFight(fight_);
  return result;
}

// The three answers share one pattern: copy the provider under the lock, then call it unlocked, so
// a provider may itself call SetProviders without a deadlock. The lambdas own the window block and
// stay valid without the link.
void UseWindow(AdvGame::Neighbours& neighbours, std::shared_ptr<AdventureLink::Window> window) {
  neighbours.sessionOpen = [window] {
    std::function<bool()> f;
    {
      std::lock_guard g(window->lock);
      f = window->providers.sessionConnected;
    }
    return f && f();
  };
  neighbours.mayNotify = [window] {
    std::function<bool()> f;
    {
      std::lock_guard g(window->lock);
      f = window->providers.windowInUse;
    }
    // Without a provider notices are allowed, whereas a missing session provider above means that
    // no session is open.
    return !f || f();
  };
  neighbours.activeProtocol = [window] {
    std::function<std::optional<std::string>()> f;
    {
      std::lock_guard g(window->lock);
      f = window->providers.protocolInFocus;
    }
    return f ? f() : std::nullopt;
  };
}

AdventureLink::AdventureLink(std::shared_ptr<AdvGame> game, std::shared_ptr<Window> window)
    : game_(std::move(game)), window_(std::move(window)) {
  // Captures the shared sinks and not the link, because the game may keep this listener after the
  // link is destroyed.
  game_->Notices().OnToast([sinks = sinks_](const AdvToast& t) {
    std::function<void(const AdventureToast&)> fn;
    {
      std::lock_guard g(sinks->lock);
      fn = sinks->toast;
    }
    if (fn) fn(Record(t));
  });
  // The listener is stored with the game, so a strong pointer in it would keep the game alive
  // through itself.
  std::weak_ptr<AdvGame> weak = game_;
  game_->Notices().OnFightStarted([sinks = sinks_, weak](const AdvBoss::Live& fight) {
    auto live = std::make_shared<AdvBossLive>(weak, fight);
    std::function<void(std::shared_ptr<BossLive>)> fn;
    {
      std::lock_guard g(sinks->lock);
      fn = sinks->live;
    }
    // With no callback set, live is the last holder and is released on return, so the fight is
    // played out and settled right here.
    if (fn) fn(std::move(live));
  });
}

AdventureToast AdventureLink::Record(const AdvToast& t) {
  using K = AdvToast::Kind;
  using W = AdventureToast::Kind;
  AdventureToast r;
  r.index = t.A;
  r.number = t.B;
  switch (t.What) {
    case K::BossReady: r.kind = W::BossReady; break;
    case K::BossWon: r.kind = W::BossWon; break;
    case K::Skill: r.kind = W::Skill; break;
    case K::Legend: r.kind = W::Legend; break;
    case K::TowerLegend: r.kind = W::TowerLegend; break;
    case K::Hatch: r.kind = W::Hatch; break;
    case K::Deco: r.kind = W::Deco; break;
  }
  return r;
}

void AdventureLink::SetProviders(Providers providers) {
  std::lock_guard g(window_->lock);
  window_->providers = std::move(providers);
}

void AdventureLink::SetToastCallback(std::function<void(const AdventureToast&)> toast) {
  std::lock_guard g(sinks_->lock);
  sinks_->toast = std::move(toast);
}

void AdventureLink::SetBossLiveCallback(std::function<void(std::shared_ptr<BossLive>)> live) {
  std::lock_guard g(sinks_->lock);
  sinks_->live = std::move(live);
}

void AdventureLink::OnChanged(std::function<void()> changed) { game_->Notices().OnChanged(std::move(changed)); }

int AdventureLink::DisplayLevel() const { return game_->Current().HeroLevel; }

// Gives -1 while no hero is chosen, which sets that case apart from a hero with 0 steps.
int64_t AdventureLink::Counter() const {
  const AdvState s = game_->Current();
  return s.HeroClass < 0 ? -1 : s.Steps;
}

void AdventureLink::OnActivated() {
  game_->CheckBossReady();
  game_->Save(false);
}

// A result available at once raises its win notice here. A watched fight raises it from the
// destructor of AdvBossLive if nobody settled it; after Settle the caller holds the result and no
// notice follows.
void AdventureLink::Peek(bool live) {
  if (!game_->CanFightBoss()) return;
  const auto result = game_->FightBoss(live);
  if (result && result->Won) game_->Notices().Raise({AdvToast::Kind::BossWon, result->Zone, 0});
}

void AdventureLink::PlaySound(const std::string& sound, const std::string&, std::function<bool()> mayPlay) {
  // An empty mayPlay counts as permission, and without a play function the sound is skipped.
  if (mayPlay && !mayPlay()) return;
  if (play) play(sound);
}

std::string AdventureLink::BossName(int index) const { return AdvWords::Boss(std::clamp(index, 0, 7)); }

std::string AdventureLink::RewardText(int) const {
  // The gems are the hero's bonus plus 5, so a bonus of 3 promises 8. The boss index has no
  // influence.
  return Lang::TrFormat("보스 상자와 보석 {0}개", AdvEngine::Bonus(game_->Current(), 2) + 5);
}

std::string AdventureLink::GoalText(int goal, int64_t value) const {
  // The 64-bit value is clamped to 0..2 before it is narrowed, so a huge number cannot wrap into a
  // wrong one.
  return AdvGoals::LegendName(std::clamp(goal, 0, 15), static_cast<int>(std::clamp<int64_t>(value, 0, 2)));
}

std::string AdventureLink::GoalTitle(int goal) const { return AdvGoals::LegendBonusText(std::clamp(goal, 0, 15)); }

std::string AdventureLink::ItemName(AdventureToast::Kind kind, int index) const {
  switch (kind) {
    case AdventureToast::Kind::TowerLegend:
      // HeroClass is -1 without a hero; the lower bound turns that into class 0.
      return AdvGoals::TowerLegendName(std::clamp(index, 0, 7), std::max(0, game_->Current().HeroClass));
    case AdventureToast::Kind::Hatch: return AdvNames::Pet(std::clamp(index, 0, 11));
    case AdventureToast::Kind::Deco: return AdvDeco::Name(std::clamp(index, 0, 28));
    default: return {};
  }
}

std::string AdventureLink::ItemSubtitle(AdventureToast::Kind kind, int index) const {
  switch (kind) {
    case AdventureToast::Kind::TowerLegend: return AdvGoals::TowerLegendBonusText(std::clamp(index, 0, 7));
    case AdventureToast::Kind::Hatch: return AdvNames::PetBonus(index);
    case AdventureToast::Kind::Deco: return AdvDeco::PlaceName(AdvDeco::PlaceOf(std::clamp(index, 0, 28)));
    default: return {};
  }
}

std::vector<std::string> AdventureLink::SkillNamesAt(int level) const {
  return AdvNames::SkillsAt(game_->Current().HeroClass, level);
}

}  // namespace Pylonar::Play
