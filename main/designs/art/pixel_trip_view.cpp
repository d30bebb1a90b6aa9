/*
 * Paints the trip scene as a coarse pixel picture and shows it enlarged. While the control is
 * visible, a timer asks for a repaint every tenth of a second. Each paint fetches the current leg,
 * builds a key from it, the size and the clocks, and redraws the kept picture only when that key
 * differs.
 */
#include "main/designs/art/pixel_trip_view.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <QPainter>

#include "main/base/whole_numbers.h"
#include "main/designs/art/canvas.h"
#include "main/designs/art/pixel_trip.h"
#include "platform/clock.h"

namespace Pylonar::Designs {

namespace {
int LocalHour() {
  const std::time_t t = std::time_t(Sys::UnixMs() / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_hour;
}

// Rounds up, so a partly covered cell still counts: 401 px gives 404 / 4 = 101 cells, and 0 px
// gives 1.
int CellsFor(int length) { return std::max(1, (length + TripSceneView::Cell - 1) / TripSceneView::Cell); }
}  // namespace

TripSceneView::TripSceneView(Source source, std::function<int()> hour, QWidget* parent)
    : QWidget(parent), source_(std::move(source)), hour_(hour ? std::move(hour) : LocalHour), born_(Sys::TickMs()) {
  setObjectName("tripScene");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedHeight(Height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TripSceneView::showEvent(QShowEvent*) {
  frames_.Start(FrameMs, FrameMs, [this] { update(); });
}

void TripSceneView::hideEvent(QHideEvent*) { frames_.Stop(); }

void TripSceneView::paintEvent(QPaintEvent*) {
  const std::optional<Leg> leg = source_ ? source_() : std::nullopt;
  if (!leg) return;
  const int cols = CellsFor(width()), rows = CellsFor(height());
  if (!canvas_ || canvas_->Width != cols || canvas_->Height != rows) canvas_.emplace(cols, rows);
  // NaN is replaced first, since std::clamp would pass it through.
  const float progress = std::clamp(std::isnan(leg->progress) ? 0.0f : leg->progress, 0.0f, 1.0f);
  const double seconds = double(Sys::TickMs() - born_) / 1000;
  const int hour = hour_();
  Key key{cols, rows, leg->mode, leg->city, Base::SaturatingInt32(400.0 * progress),
          Base::SaturatingInt32(std::floor(10 * seconds)), hour};
  if (!key_ || *key_ != key || bitmap_.isNull()) {
    PixelTrip::Draw(*canvas_, leg->mode, leg->from, leg->to, progress, float(seconds), hour, leg->speed);
    canvas_->ToBitmap(bitmap_);
    key_ = std::move(key);
    ++repaints_;
  }
  QPainter p(this);
  PainterCanvas c(p);
  // The target is whole cells, so it can reach past the right edge: 404 px for a width of 401.
  Px::Draw(c, bitmap_, QRectF(0, 0, cols * Cell, rows * Cell));
}

}  // namespace Pylonar::Designs
