// The world trip's record: a dialog that sums up the trip (summary, route map of the lap, the
// current mode's card, metres by mode, the lap's stops, lap medals and, before the first
// kilometre, the home city chooser) and the dialog of one city with what its visits say. Both
// are built from the state taken when they open; only the chooser changes the trip.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QString>

#include "main/play/time/art/trip_controls.h"
#include "main/play/time/trip_visits.h"

class QWidget;

namespace Pylonar::UI {

class Modal;

struct TripRecordServices {
  ::Pylonar::Play::Time::TripFeed feed;
  std::function<void(int city)> setHome;
  std::function<std::optional<Play::Time::TripVisits::Visit>(const std::string& cityId)> visit;
};

class TravelRecord {
 public:
  static constexpr uint32_t MapLight = 0xFFEAF4F0u, MapDark = 0xFF122029u;
  static constexpr int MaxMedals = 12;

  static QString Title();
  static QString Summary(const Play::Time::TripState& s);
  // The dialog, built and not yet shown (tests look inside it before it opens).
  static Modal* Build(QWidget* owner, const TripRecordServices& services);
  static void Show(QWidget* owner, const TripRecordServices& services);

  static QWidget* RouteMap(const Play::Time::TripState& s, bool light, int width, int height);
  static void DrawRouteMap(::Pylonar::Designs::Canvas& c, const QRectF& r, const Play::Time::TripState& s, bool light);
  static QWidget* ModeBars(const Play::Time::TripState& s);
  static QWidget* Stops(const Play::Time::TripState& s, const TripRecordServices& services);
  static QWidget* LapMedals(int64_t laps);
  static QWidget* HomePicker(const Play::Time::TripState& s, std::function<void(int)> setHome);
};

class TravelCityWin {
 public:
  static Modal* Build(QWidget* owner, int city, bool reached, const TripRecordServices& services);
  static void Show(QWidget* owner, int city, bool reached, const TripRecordServices& services);
};

}  // namespace Pylonar::UI
