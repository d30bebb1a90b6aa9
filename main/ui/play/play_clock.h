// The clock of the play scenes of the play records window: seconds of scene time that start at
// 2.5 and run while the scene is shown, at most a quarter of a second per step so that a stall
// of the UI thread never makes a jump, and not at all while its window is hidden or minimised.
// Also the noise ridge the scenes draw their far hills with. UI thread only.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "main/designs/art/canvas.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::UI {

class PlayClock : public QWidget {
 public:
  static constexpr int StepMs = 50;
  static constexpr double StartTime = 2.5;
  static constexpr double MaxStep = 0.25;

  explicit PlayClock(QWidget* parent = nullptr);

  // Scene time in seconds; it never goes back.
  double Time = StartTime;
  // One step of the timer: the time moves on and the scene repaints, unless the window is
  // hidden or minimised (then only the step's start is noted).
  void Tick();
  bool Running() const { return timer_.Running(); }
  int Steps() const { return steps_; }

  // The outline of a hill whose top is smoothed value noise: from (0, h) through a point every 4
  // units up to w + 4, then (w, h).
  static std::vector<QPointF> RidgePoints(QSizeF size, double baseY, double amplitude, double offset, int seed,
                                          double period);
  static void Ridge(::Pylonar::Designs::Canvas& c, QSizeF size, double baseY, double amplitude, uint32_t colour,
                    double offset, int seed, double period);
  // fract(sin(k × 127.1 + 311.7) × 43758.5453): fixed places for a number.
  static double Hash(double k);

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void Attach();
  UiTimer timer_;
  int64_t last_ = 0;
  int steps_ = 0;
};

}  // namespace Pylonar::UI
