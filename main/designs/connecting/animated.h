// A self-drawn control that repaints every frameMs of the program clock while it is shown
// and visible; hidden, it costs nothing. The base of every animated connecting visual.
#pragma once

#include <QWidget>

#include "main/kit/ui_timer.h"

namespace Pylonar::UI {

class Animated : public QWidget {
 public:
  Animated(int frameMs, QWidget* parent) : QWidget(parent), frameMs_(frameMs) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void showEvent(QShowEvent*) override {
    timer_.Start(frameMs_, frameMs_, [this] {
      if (isVisible()) update();
    });
  }
  void hideEvent(QHideEvent*) override { timer_.Stop(); }

 private:
  int frameMs_;
  UiTimer timer_;
};

}  // namespace Pylonar::UI
