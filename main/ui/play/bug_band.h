// The bug hunt's strip on the home screen while the bug design is chosen: a small picture
// (grass, a swinging net, a flying critter), whether the hunt counts time now, the minutes to
// the next catch with a bar that fills during each minute of play, and the kinds caught. A left
// click opens the collection room. It reads the game and never changes it. UI thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "main/play/bugs/bug_game.h"
#include "main/ui/play/game_band.h"

namespace Pylonar::UI {

class BugBand final : public GameBand {
 public:
  BugBand(std::shared_ptr<Play::Bugs::BugGame> game, QWidget* parent = nullptr);

  // Reads the game again: the texts, the picture's frame colour.
  void Refresh() override;
  // The part of the way to the next roll the bar shows.
  double Fill() const;
  // The picture (38 × 38) at animation time t.
  void DrawIcon(QPainter& p, double t) const;

 protected:
  std::function<void(QWidget*)> GameOpener() const override;

 private:
  std::shared_ptr<Play::Bugs::BugGame> game_;
  int hour_ = 0;
};

}  // namespace Pylonar::UI
