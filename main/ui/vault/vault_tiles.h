// Small pieces the panel's windows share: a rounded box filled with a tone that runs an action
// when the left button is released on it, and emptying a layout.
#pragma once

#include <functional>
#include <optional>

#include <QLayout>
#include <QWidget>

#include "main/kit/tone.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::UI {

class Pill : public QWidget {
 public:
  Pill(Tone fill, double radius, std::function<void()> click = {}, std::optional<Tone> border = std::nullopt);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  Tone fill_;
  double radius_;
  std::function<void()> click_;
  std::optional<Tone> border_;
};


}  // namespace Pylonar::UI
