// The main window's fossil dig over the game: the window's session test, session starts,
// minute clock and find cards reach the game through it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "main/play/dig/dig_game.h"
#include "main/play/play_games.h"

namespace Pylonar::Play::Fossils {

class DigLink final : public Play::Dig {
 public:
  explicit DigLink(std::shared_ptr<DigGame> game) : game_(std::move(game)) {}

  // The window's record of a find. Its flags, in order: first piece of a kind not complete yet
  // (the "first" badge), completed (the long card), completed (the complete-skeleton title),
  // bonus find, first piece of a new kind (the new-specimen title).
  static Play::DigFind Record(const DigFind& find);
  // The notice of a find for the companion devices and the play feed: the game's kind text,
  // the kind's id (-1 without one), the piece, the five flags, the source, and the pieces of
  // that kind found now with their mask.
  static nlohmann::json Notice(const DigFind& find, const DigLog& now);

  void SessionStarted(const std::string& place, bool firstConnection) override { game_->OnSession(place, firstConnection); }
  void SetSessionActive(std::function<bool()> active) override { game_->SetSessionOpen(std::move(active)); }
  void SetLastSessionTick(int64_t tick) override { game_->LastTickMs = tick; }
  void SessionMinute() override { game_->Tick(); }
  void OnFind(std::function<void(const Play::DigFind&)> found) override;
  int Count(const Play::DigKind& kind) const override { return game_->Current().PiecesOf(kind.number); }
  std::string TierName(int tier) const override;

  const std::shared_ptr<DigGame>& Game() const { return game_; }
  // The game's find for the window's card (the game's showFind hook, on the UI thread).
  void Show(const DigFind& find);

 private:
  std::shared_ptr<DigGame> game_;
  std::mutex lock_;
  std::function<void(const Play::DigFind&)> found_;
};

}  // namespace Pylonar::Play::Fossils
