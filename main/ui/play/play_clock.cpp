/*
 * Drives an animated widget's time from a repeating timer and builds hill outlines from hashed
 * noise. Showing the widget attaches the timer, and each tick adds the time measured since last_,
 * capped, and asks for a repaint; a hide by the program stops the timer. Ridge fills the polygon
 * that RidgePoints returns, with heights taken from Hash.
 */
#include "main/ui/play/play_clock.h"

#include <QHideEvent>
#include <QShowEvent>
#include <algorithm>
#include <cmath>

#include "platform/clock.h"

namespace Pylonar::UI {

PlayClock::PlayClock(QWidget* parent) : QWidget(parent) {}

void PlayClock::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  Attach();
}

void PlayClock::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  // A minimised window hides its widgets spontaneously: the clock keeps its timer and only
  // notes the steps until the window is back.
  if (!e->spontaneous()) timer_.Stop();
}

void PlayClock::Attach() {
  if (timer_.Running()) return;
  last_ = Sys::TickMs();
  timer_.Start(StepMs, StepMs, [this] { Tick(); });
}

void PlayClock::Tick() {
  const int64_t now = Sys::TickMs();
  QWidget* top = window();
  if (top != this && (!top->isVisible() || top->isMinimized())) {
    // Moving last_ along here drops the time spent out of sight, so the first tick after the
    // window returns adds one step and not the whole absence.
    last_ = now;
    return;
  }
  Time += std::min(MaxStep, std::max<int64_t>(0, now - last_) / 1000.0);
  last_ = now;
  ++steps_;
  update();
}

double PlayClock::Hash(double k) {
  const double v = std::sin(k * 127.1 + 311.7) * 43758.5453;
  return v - std::floor(v);
}

std::vector<QPointF> PlayClock::RidgePoints(QSizeF size, double baseY, double amplitude, double offset, int seed,
                                            double period) {
  std::vector<QPointF> pts{{0, size.height()}};
  // A zero, negative or NaN period gives no points, which Ridge takes as nothing to draw.
  if (!(period > 0) || !std::isfinite(size.width())) return {};
  for (double x = 0; x <= size.width() + 4; x += 4) {
    const double u = (x + offset) / period;
    const double fi = std::floor(u);
    const int i = static_cast<int>(std::clamp(fi, -1e9, 1e9));
    const double f = u - fi;
    const double a = Hash(double(int64_t(seed) + i)), b = Hash(double(int64_t(seed) + i + 1));
    // Smoothstep between the two hashed heights: f 0.5 gives s 0.5, and the slope is 0 at both
    // ends, so neighbouring cells join without a kink.
    const double s = f * f * (3 - 2 * f);
    pts.emplace_back(x, baseY - (a + s * (b - a)) * amplitude);
  }
  pts.emplace_back(size.width(), size.height());
  return pts;
}

void PlayClock::Ridge(Designs::Canvas& c, QSizeF size, double baseY, double amplitude, uint32_t colour, double offset,
                      int seed, double period) {
  auto pts = RidgePoints(size, baseY, amplitude, offset, seed, period);
  if (pts.empty()) return;
  c.Polygon(pts, Designs::Brush::Solid(colour));
}

}  // namespace Pylonar::UI
