/*
 * Draws the world trip in two forms from a TripState: the loop map and a bar for the current leg.
 * The map calls its State function at every paint, so it shows the trip as it is then, while the
 * line keeps the state it was built with. Both static Paint functions draw on a given canvas and
 * need no widget.
 */
#include "main/ui/play/play_leg_map.h"

#include <QPainter>
#include <algorithm>

#include "main/play/time/art/trip_world_art.h"
#include "main/play/time/trip_tables.h"
#include "main/play/time/trip_views.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

using Designs::Brush;
using Play::Time::WorldArt;
using Play::Time::TripState;
using Play::Time::TripViews;

PlayLegMap::PlayLegMap(std::function<TripState()> state, QWidget* parent) : QWidget(parent), State(std::move(state)) {
  setMinimumHeight(80);
}

void PlayLegMap::Paint(Designs::Canvas& c, double w, double h, const TripState& s, bool light) {
  const uint32_t trail = light ? WorldArt::Trail : WorldArt::TrailDark;
  c.Fill(QRectF(0, 0, w, h), Brush::Solid(light ? LightBackground : DarkBackground));
  // The background is filled first, so a widget of 16 units or less either way still gets its
  // colour.
  const QRectF box(8, 8, w - 16, h - 16);
  if (box.width() <= 0 || box.height() <= 0) return;
  WorldArt::DrawLand(c, box, trail, 0.22, 6, 1.2);
  const int n = Play::Time::TripTables::CityCount;
  const int leg = s.Leg();
  for (int l = 0; l < n; ++l) {
    const int from = s.CityAt(l), to = s.CityAt(l + 1);
    if (l < leg) {
      WorldArt::DrawLeg(c, box, from, to, trail, 1.8, false, 1, 0.75);
    } else if (l == leg) {
      // The current leg is drawn twice: whole in the Ahead colour, then its travelled share over
      // it, so the order matters.
      WorldArt::DrawLeg(c, box, from, to, WorldArt::Ahead, 1.6, true, 1, 0.9);
      WorldArt::DrawLeg(c, box, from, to, trail, 2.8, false, TripViews::LegFraction(s), 1);
    } else {
      WorldArt::DrawLeg(c, box, from, to, WorldArt::Ahead, 1.2, true, 1, 0.7);
    }
  }
  const auto& cities = Play::Time::TripTables::Cities();
  for (int i = 0; i < n; ++i) {
    const auto& city = cities[size_t(std::clamp(s.CityAt(i), 0, n - 1))];
    const bool near = i == leg || i == leg + 1;
    c.Disc(WorldArt::Project(box, city.Lat, city.Lon), near ? 3.2 : 2.2,
           Brush::Solid(i > leg + 1 ? WorldArt::Ahead : WorldArt::Stop));
  }
  WorldArt::DrawPin(c, WorldArt::Position(box, s), 20, light ? WorldArt::Pin : WorldArt::Stop, true, 1);
}

void PlayLegMap::paintEvent(QPaintEvent*) {
  if (!State) return;
  QPainter p(this);
  Designs::PainterCanvas c(p);
  Paint(c, width(), height(), State(), Look::Current()->IsLight());
}

PlayLegLine::PlayLegLine(TripState state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(Height);
}

// Keeps the knob whole at both ends: its radius of 5.2 plus half the 2.6 pen is 6.5, under the
// margin of 7. At width 120 the centre runs from 7 to 113. The inner max keeps the clamp's upper
// bound from falling below 7 on lines narrower than 14.
double PlayLegLine::KnobX(double w, double p) { return std::clamp(w * p, 7.0, std::max(7.0, w - 7)); }

void PlayLegLine::Paint(Designs::Canvas& c, double w, double h, const TripState& s, uint32_t track) {
  const double mid = h / 2, p = TripViews::LegFraction(s);
  c.Fill(QRectF(0, mid - 3, w, 6), Brush::Solid(track), 3);
  if (p > 0) c.Fill(QRectF(0, mid - 3, w * p, 6), Brush::Solid(WorldArt::Trail), 3);
  const double x = KnobX(w, p);
  const Designs::Brush white = Brush::Solid(0xFFFFFFFFu);
  const Designs::Pen ring = Designs::Pen::Of(WorldArt::Trail, 2.6);
  c.Ellipse(QRectF(x - 5.2, mid - 5.2, 10.4, 10.4), &white, &ring);
}

void PlayLegLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Designs::PainterCanvas c(p);
  Paint(c, width(), height(), state_, Tone::Resolve(Ui::Brush(Ui::TextTone, 30)));
}

}  // namespace Pylonar::UI
