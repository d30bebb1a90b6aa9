// The main window's adventure over the game: the window's neighbours, minute clock, notices and
// boss cards reach the game through it.
//
// A watched fight goes to the window as a BossLive; when the last holder lets it go before the
// fight was settled (the window closed early, or no window took it), the fight is played out
// and settled as it stands, so that closing a window never undoes a fight.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/play/adventure/adv_game.h"
#include "main/play/play_games.h"

namespace Pylonar::Play {

class AdvBossLive final : public BossLive {
 public:
  AdvBossLive(std::weak_ptr<AdvGame> game, AdvBoss::Live fight) : game_(std::move(game)), fight_(std::move(fight)) {}
  ~AdvBossLive() override;
  const AdvBoss::Live& Fight() const { return fight_; }
  // Settles the fight once it has ended (the window calls this when it shows the result).
  std::optional<AdvBoss::BossResult> Settle();

 private:
  std::weak_ptr<AdvGame> game_;
  AdvBoss::Live fight_;
  bool settled_ = false;
};

class AdventureLink final : public Play::Adventure {
 public:
  // The window's answers, shared with the game's neighbours; set once the window is up.
  struct Window {
    std::mutex lock;
    Providers providers;
  };

  AdventureLink(std::shared_ptr<AdvGame> game, std::shared_ptr<Window> window);

  // The window's record of a notice.
  static AdventureToast Record(const AdvToast& toast);

  void SetProviders(Providers providers) override;
  void SetToastCallback(std::function<void(const AdventureToast&)> toast) override;
  void SetBossLiveCallback(std::function<void(std::shared_ptr<BossLive>)> live) override;
  void OnChanged(std::function<void()> changed) override;
  int DisplayLevel() const override;
  int64_t Counter() const override;
  void SessionStarted() override { game_->Resume(); }
  void SessionsEnded() override { game_->Pause(); }
  void SetLastSessionTick(int64_t tick) override { game_->HeartbeatMs = tick; }
  void SessionMinute(int64_t tick) override { game_->TickActive(tick); }
  void OnActivated() override;
  void Peek(bool live) override;
  bool EndedNow() const override { return game_->TakeEnding(); }
  void PlaySound(const std::string& sound, const std::string& text, std::function<bool()> mayPlay) override;
  std::string BossName(int index) const override;
  std::string RewardText(int index) const override;
  std::string GoalText(int goal, int64_t value) const override;
  std::string GoalTitle(int goal) const override;
  std::string ItemName(AdventureToast::Kind kind, int index) const override;
  std::string ItemSubtitle(AdventureToast::Kind kind, int index) const override;
  std::vector<std::string> SkillNamesAt(int level) const override;

  // Plays an effect by the window's sound name; the program sets it to the adventure's sounds.
  std::function<void(const std::string& sound)> play;

 private:
  // The window's callbacks; the game's listeners hold them, not the link, which may go first.
  struct Sinks {
    std::mutex lock;
    std::function<void(const AdventureToast&)> toast;
    std::function<void(std::shared_ptr<BossLive>)> live;
  };
  std::shared_ptr<AdvGame> game_;
  std::shared_ptr<Window> window_;
  std::shared_ptr<Sinks> sinks_ = std::make_shared<Sinks>();
};

// The neighbours of a game that answer from the window's providers.
void UseWindow(AdvGame::Neighbours& neighbours, std::shared_ptr<AdventureLink::Window> window);

}  // namespace Pylonar::Play
