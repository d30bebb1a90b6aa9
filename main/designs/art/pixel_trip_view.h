// The control that shows the world trip's travel scene: one pixel canvas of ceiling(width /
// cell) × ceiling(height / cell) cells (each at least 1) and one picture of it. The picture is
// painted again only when what it shows changes (canvas size, means of travel, city, the leg's
// progress in 400 steps, the scene clock in tenths of a second, the hour); every render draws
// the kept picture enlarged. The scene clock runs from the control's making (program clock).
// UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include <QImage>
#include <QWidget>

#include "main/designs/art/pixel_canvas.h"
#include "main/ui/kit/ui_timer.h"

namespace Pylonar::Designs {

class TripSceneView final : public QWidget {
 public:
  struct Leg {
    std::string mode;  // the means of travel's identifier
    std::string from, to;  // the leg's cities
    int city = 0;          // the index of the departure city
    float progress = 0;    // clamped to 0..1 when drawn
    int speed = 0;         // the means of travel's speed number
  };
  // The current leg, or none while the trip has not begun (nothing is drawn then).
  using Source = std::function<std::optional<Leg>()>;
  static constexpr int Cell = 4, Height = 120, FrameMs = 100;

  // hour gives the local hour; by default the local clock's.
  explicit TripSceneView(Source source, std::function<int()> hour = {}, QWidget* parent = nullptr);
  // How often the picture was painted again (tests).
  int Repaints() const { return repaints_; }
  const QImage& Picture() const { return bitmap_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  using Key = std::tuple<int, int, std::string, int, int, int, int>;
  Source source_;
  std::function<int()> hour_;
  int64_t born_;
  std::optional<Px> canvas_;
  QImage bitmap_;
  std::optional<Key> key_;
  int repaints_ = 0;
  UI::UiTimer frames_;
};

}  // namespace Pylonar::Designs
