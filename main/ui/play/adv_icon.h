// A pixel-art sprite inline with text: a square that draws one sprite at the largest whole
// scale that fits (at least 1), centred, at a fixed opacity. Immutable once made.
#pragma once

#include <QWidget>

#include "main/play/adventure/adv_data.h"

namespace Pylonar::UI {

class AdvIcon : public QWidget {
 public:
  static AdvIcon* Make(const Play::Spr& sprite, double size, double alpha = 1);
  const Play::Spr& Sprite() const { return sprite_; }
  double Alpha() const { return alpha_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  AdvIcon(const Play::Spr& sprite, double alpha) : sprite_(sprite), alpha_(alpha) {}
  Play::Spr sprite_;
  double alpha_;
};

}  // namespace Pylonar::UI
