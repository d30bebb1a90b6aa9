// A collection game's window backdrop: 600 high, rounded with the look's corner scale, a vertical
// gradient between two tones; its content inset 16 on the sides and 10 at the top. UI thread only.
#pragma once

#include <cstdint>

#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include "main/designs/art/canvas.h"
#include "main/kit/look.h"

namespace Pylonar::UI {

class GameBackdrop final : public QWidget {
 public:
  GameBackdrop(uint32_t top, uint32_t bottom) : top_(top), bottom_(bottom) {
    setFixedHeight(600);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(16, 10, 16, 0);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    Designs::PainterCanvas c(p);
    c.Fill(QRectF(rect()), Designs::Brush::Vertical({{0, top_}, {1, bottom_}}), 14 * Look::CornerScale());
  }

 private:
  uint32_t top_, bottom_;
};

}  // namespace Pylonar::UI
