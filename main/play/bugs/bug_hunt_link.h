// The main window's bug hunt over the game: the window's session test, place, minute clock and
// catch cards reach the game through it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "main/play/bugs/bug_game.h"
#include "main/play/play_games.h"

namespace Pylonar::Play::Bugs {

class BugHuntLink final : public Play::BugHunt {
 public:
  explicit BugHuntLink(std::shared_ptr<BugGame> game) : game_(std::move(game)) {}

  // The window's record of a find: flags 1..6 are golden, new kind, record, big, giant and
  // tenth; the kind index is the kind's id, or the junk index of a junk roll.
  static Play::BugFind Record(const BugFind& find);
  // The find as the companion devices and the play feed hear of it.
  static nlohmann::json Notice(const BugFind& find);

  void SetSessionActive(std::function<bool()> active) override { game_->SetSessionOpen(std::move(active)); }
  void SetPlace(const std::string& place) override { game_->SetSource(place); }
  void SetLastSessionTick(int64_t tick) override { game_->LastTickMs = tick; }
  void SessionMinute() override { game_->Tick(); }
  void OnCatch(std::function<void(const Play::BugFind&)> caught) override;
  std::string LabelAt(int kindIndex) const override;
  std::string TierName(int tier) const override { return BugKinds::TierName(tier); }

  const std::shared_ptr<BugGame>& Game() const { return game_; }
  // The game's find for the window's card (the game's showFind hook, on the UI thread).
  void Show(const BugFind& find);

 private:
  std::shared_ptr<BugGame> game_;
  std::mutex lock_;
  std::function<void(const Play::BugFind&)> caught_;
};

}  // namespace Pylonar::Play::Bugs
