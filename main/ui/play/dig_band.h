// The fossil dig's strip on the home screen while the dig design is chosen: a small picture (a
// spade rocking over a fossil with rising dust while play time counts), the era of the next dig,
// the minutes to it with a bar that fills during each minute of play, and the complete fossils.
// A left click opens the museum. It reads the game and never changes it. UI thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "main/play/dig/dig_game.h"
#include "main/ui/play/game_band.h"

namespace Pylonar::UI {

class DigBand final : public GameBand {
 public:
  DigBand(std::shared_ptr<Play::Fossils::DigGame> game, QWidget* parent = nullptr);

  // Reads the game again: the texts, the picture and the bar.
  void Refresh() override;
  // The part of the way to the next dig the bar shows.
  double Fill() const;
  bool Capped() const { return capped_; }
  // The picture (38 × 38) at animation time t.
  void DrawScene(QPainter& p, double t) const;

 protected:
  std::function<void(QWidget*)> GameOpener() const override;

 private:
  std::shared_ptr<Play::Fossils::DigGame> game_;
  bool capped_ = false;
};

}  // namespace Pylonar::UI
