// The world trip's small views: the pill (route of the leg, the mode's badge, the leg's
// progress, the status text as its tooltip), the animated travel scene, and the card of the
// current mode and leg. They only read the trip through a TripFeed. Their painting is in
// static routines over the canvas so that it can be checked call by call. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>

#include "main/designs/art/pixel_canvas.h"
#include "main/play/time/trip.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::Designs {
class Canvas;
}  // namespace Pylonar::Designs

namespace Pylonar::Play::Time {

// Where the views read the trip: its state, whether it counts time now, the clocks.
struct TripFeed {
  std::function<Play::Time::TripState()> state;
  std::function<bool()> active;
  std::function<int64_t()> unixMs;
  std::function<int()> hour;  // the local hour 0..23
};

// The colours that the band, the pill and the card share.
struct TripColours {
  uint32_t background, border, ink, muted, track;
  static TripColours For(bool light);
  static bool LightLook();
};

// A text of one line cut with an ellipsis, and its size.
struct TripText {
  QString text;
  QFont font;
  double width = 0, height = 0;
  static TripText Make(const QString& text, double size, int weight, double maxWidth);
};

class TravelPill final : public QWidget {
 public:
  static constexpr int RefreshMs = 30'000;
  explicit TravelPill(TripFeed feed, QWidget* parent = nullptr);

  static QString StatusText(const Play::Time::TripState& s, int64_t nowUnixMs);
  static TripText Label(const Play::Time::TripState& s);
  static void Paint(Designs::Canvas& c, const Play::Time::TripState& s, bool light);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  void Refresh();

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  TripFeed feed_;
  UI::UiTimer timer_;
  double width_ = 0;
};

class TravelScene final : public QWidget {
 public:
  using Source = std::function<std::optional<Play::Time::TripState>()>;
  static constexpr int ActiveMs = 100, RestMs = 5'000;

  explicit TravelScene(TripFeed feed, QWidget* parent = nullptr);
  // The state shown instead of the live trip, when set and not none.
  Source StateSource;
  double Scale = 3;
  float Clock = 0;

  // The key of what a picture shows.
  static std::string KeyOf(int columns, int rows, const std::string& mode, int city, double fraction, float clock,
                           int hour);
  // One step of the scene's timer: the next interval.
  int Tick();
  int Interval() const { return interval_; }
  // How often the pixels were painted again.
  int Repaints() const { return repaints_; }
  const QImage& Picture() const { return bitmap_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  bool Visible() const;
  void StartTimer(int ms);
  TripFeed feed_;
  std::optional<Designs::Px> canvas_;
  QImage bitmap_;
  std::string key_ = "-";
  int repaints_ = 0;
  int interval_ = ActiveMs;
  UI::UiTimer timer_;
};

class TravelCard final : public QWidget {
 public:
  static constexpr int RefreshMs = 30'000;
  explicit TravelCard(TripFeed feed, QWidget* parent = nullptr);
  // Not a number: the width offered.
  double FixedWidth = 176;
  static void Paint(Designs::Canvas& c, const Play::Time::TripState& s, double width, bool light, int64_t nowUnixMs);
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return false; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  TripFeed feed_;
  UI::UiTimer timer_;
};

}  // namespace Pylonar::Play::Time
