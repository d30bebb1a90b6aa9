// A widget drawn by a function: the games' pictures in cards and strips (antialiased, the
// widget's whole rectangle as the box). UI thread only.
#pragma once

#include <functional>
#include <utility>

#include <QPainter>
#include <QWidget>

namespace Pylonar::UI {

class Picture : public QWidget {
 public:
  explicit Picture(std::function<void(QPainter&, QRectF)> draw) : draw_(std::move(draw)) {}
  Picture(QSize size, std::function<void(QPainter&, QRectF)> draw) : Picture(std::move(draw)) { setFixedSize(size); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (draw_) draw_(p, QRectF(rect()));
  }

 private:
  std::function<void(QPainter&, QRectF)> draw_;
};

}  // namespace Pylonar::UI
