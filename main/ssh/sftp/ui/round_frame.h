// A rounded area in a tone, resolved when painted, with an outline when one is given: the
// transfer window's cards, its connection badge and its middle rule.
#pragma once

#include <optional>

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "main/kit/look.h"
#include "main/kit/tone.h"

namespace Pylonar::Sftp {

class RoundFrame : public QWidget {
 public:
  RoundFrame(UI::Tone fill, double radius, std::optional<UI::Tone> outline = std::nullopt)
      : fill_(fill), radius_(radius), outline_(outline) {}
  void SetFill(UI::Tone fill) {
    fill_ = fill;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = radius_ * UI::Look::CornerScale();
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, r, r);
    p.fillPath(path, fill_.Color());
    if (outline_) {
      p.setPen(QPen(outline_->Color(), 1));
      p.drawPath(path);
    }
  }

 private:
  UI::Tone fill_;
  double radius_;
  std::optional<UI::Tone> outline_;
};

}  // namespace Pylonar::Sftp
