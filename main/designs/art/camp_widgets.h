// The camp design's two small controls: a campfire that repaints itself every 80 ms while it
// is shown (the title mark of headings), and the wooden sign hung behind a heading.
#pragma once

#include <QWidget>

#include "main/kit/ui_timer.h"

class QLabel;

namespace Pylonar::Designs {

class LiveFire final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int FrameMs = 80;
  explicit LiveFire(QWidget* parent = nullptr);
  bool Animating() const { return timer_.Running(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  UI::UiTimer timer_;
};

// A board on two cords behind its child: the child sits on the board's face, the cords reach
// 12 units above the board into the sign's top margin.
class SignBox final : public QWidget {
  Q_OBJECT

 public:
  explicit SignBox(QWidget* child, QWidget* parent = nullptr);
  // The board's face in the widget (below the cords' margin).
  QRect Board() const;

 protected:
  void paintEvent(QPaintEvent*) override;
};

class CampSign {
 public:
  // Gives the heading the sign's ink, weight and hard shadow and hangs it on a new sign.
  static SignBox* Wrap(QLabel* heading);
};

}  // namespace Pylonar::Designs
