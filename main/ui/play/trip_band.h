// The world trip's band on the home page: a rounded card in the trip's colours holding the
// live travel scene over the pill. A press on the scene opens the trip's record. Its look is
// fixed when it is built; the home page builds a new band on its next refresh.
#pragma once

#include <functional>

#include <QFrame>
#include <QRectF>

#include "main/play/time/art/trip_controls.h"

namespace Pylonar::UI {

class TravelBand final : public QFrame {
 public:
  static constexpr int SceneHeight = 148;
  TravelBand(::Pylonar::Play::Time::TripFeed feed, std::function<void()> open, QWidget* parent = nullptr);
  ::Pylonar::Play::Time::TravelScene* Scene() const { return scene_; }
  ::Pylonar::Play::Time::TravelPill* Pill() const { return pill_; }
  bool Light() const { return light_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QRectF Card() const;
  bool light_;
  ::Pylonar::Play::Time::TravelScene* scene_;
  ::Pylonar::Play::Time::TravelPill* pill_;
};

}  // namespace Pylonar::UI
