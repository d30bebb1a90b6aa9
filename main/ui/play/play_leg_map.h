// Where the world trip stands, for the play records window: the map of the whole loop (dotted
// land, the legs travelled, the current one and those ahead, the stops and the traveller's pin)
// under the trip's scene, and the thin progress line of the current leg in the trip's records.
// Both repaint only when their host asks. UI thread only.
#pragma once

#include <QWidget>
#include <functional>

#include "main/designs/art/canvas.h"
#include "main/play/time/trip.h"

namespace Pylonar::UI {

class PlayLegMap final : public QWidget {
 public:
  static constexpr uint32_t LightBackground = 0xFFE6F1EDu, DarkBackground = 0xFF13202Au;
  explicit PlayLegMap(std::function<Play::Time::TripState()> state, QWidget* parent = nullptr);
  std::function<Play::Time::TripState()> State;
  static void Paint(::Pylonar::Designs::Canvas& c, double w, double h, const Play::Time::TripState& s, bool light);

 protected:
  void paintEvent(QPaintEvent*) override;
};

class PlayLegLine final : public QWidget {
 public:
  static constexpr int Height = 14;
  explicit PlayLegLine(Play::Time::TripState state, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {120, Height}; }
  QSize minimumSizeHint() const override { return {0, Height}; }
  // The knob's centre for a line of width w at leg fraction p.
  static double KnobX(double w, double p);
  static void Paint(::Pylonar::Designs::Canvas& c, double w, double h, const Play::Time::TripState& s, uint32_t track);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Play::Time::TripState state_;
};

}  // namespace Pylonar::UI
