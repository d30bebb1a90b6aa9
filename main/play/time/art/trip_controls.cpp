/*
 * Paints the trip's pill, scene and card from what a TripFeed reports at that moment. Pill and
 * card go through static Paint routines that take the state and look as arguments, with TripViews
 * supplying texts and positions. The scene draws into a small pixel canvas, keeps the result as an
 * image and redraws it only when its key changes. Each widget's timer runs from its show event to
 * its hide event, so a hidden view does no periodic work.
 */
#include "main/play/time/art/trip_controls.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QWindow>

#include "main/base/lang.h"
#include "main/base/whole_numbers.h"
#include "main/designs/art/canvas.h"
#include "main/designs/art/pixel_trip.h"
#include "main/kit/qt_text.h"
#include "main/play/time/art/trip_world_art.h"
#include "main/play/time/trip_views.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace Pylonar::Play::Time {

using namespace Designs;

namespace {
using Play::Time::TripState;
using Play::Time::TripTables;
using Play::Time::TripViews;

using UI::Q;

uint32_t ModeColour(int mode) {
  // The mode must be a valid index into Modes(); a colour that does not parse is replaced by
  // WorldArt::Ahead.
  return UI::Ui::ParseColour(TripTables::Modes()[static_cast<size_t>(mode)].Color).value_or(WorldArt::Ahead);
}

// The text with its top-left corner at a point.
void TextAt(Canvas& c, const TripText& t, QPointF topLeft, uint32_t colour) {
  // The canvas places text by its centre, hence the half width and half height.
  c.Text(t.text, t.font, topLeft + QPointF(t.width / 2, t.height / 2), colour);
}

// A feed function may be left unset: the state is then a default trip, the time 0 and, in the
// scene, the hour 12.
TripState StateOf(const TripFeed& feed) { return feed.state ? feed.state() : TripState{}; }
int64_t NowOf(const TripFeed& feed) { return feed.unixMs ? feed.unixMs() : 0; }
}  // namespace

TripColours TripColours::For(bool light) {
  if (light) return {0xFFFFFBF2u, 0xFFE6DCC8u, WorldArt::Ink, 0xFF6B7686u, 0xFFE9E2D3u};
  // The values follow the field order: background, border, ink, muted, track.
  return {0xFF17212Cu, 0xFF2C3A4Au, 0xFFE8EEF5u, 0xFF9AA8B8u, 0xFF2C3A4Au};
}

bool TripColours::LightLook() { return UI::Look::Current()->IsLight(); }

TripText TripText::Make(const QString& text, double size, int weight, double maxWidth) {
  TripText t;
  t.font = UI::Ui::FontOf(size, weight);
  const QFontMetricsF fm(t.font);
  // The limit is raised to at least 1, because callers subtract from a card width and can arrive
  // at zero or less.
  t.text = fm.elidedText(text, Qt::ElideRight, std::max(1.0, maxWidth));
  // Even the ellipsis can be wider than a very small limit, so the reported width is capped for
  // the layouts that build on it.
  t.width = std::min(fm.horizontalAdvance(t.text), std::max(1.0, maxWidth));
  t.height = fm.height();
  return t;
}

// ---- Pill ----

TravelPill::TravelPill(TripFeed feed, QWidget* parent) : QWidget(parent), feed_(std::move(feed)) {
  setObjectName("travelPill");
  // Gives the pill its size and tooltip before it is first shown, as the timer starts only with
  // the show event.
  Refresh();
}

QString TravelPill::StatusText(const TripState& s, int64_t nowUnixMs) { return Q(TripViews::StatusText(s, nowUnixMs)); }

TripText TravelPill::Label(const TripState& s) {
  return TripText::Make(Q(TripViews::RouteText(s)), 12, 700, TripViews::PillTextMax);
}

void TravelPill::Paint(Canvas& c, const TripState& s, bool light) {
  const TripColours k = TripColours::For(light);
  const TripText label = Label(s);
  const double width = TripViews::PillWidth(label.width), h = TripViews::PillHeight;
  const Brush bg = Brush::Solid(k.background);
  const Pen border = Pen::Of(k.border, 1);
  // The half unit inset puts the 1 unit border on whole pixels instead of across two.
  c.Rect(QRectF(0.5, 0.5, width - 1, h - 1), 15, &bg, &border);
  const int m = TripViews::ShownMode(s);
  const uint32_t colour = ModeColour(m);
  const Brush badge = Brush::Solid(colour, 0.16);
  // Badge, icon, track and knob share the centre line y = 15: the badge runs from 5 to 25, the
  // track from 12.5 to 17.5 and the knob from 11 to 19.
  c.Ellipse(QRectF(8, 5, 20, 20), &badge);
  WorldArt::DrawModeIcon(c, m, {18, 15}, 14, colour, 1, 0);
  TextAt(c, label, {TripViews::PillLead, (h - label.height) / 2}, k.ink);
  const double f = TripViews::LegFraction(s), x0 = TripViews::PillTrackX(label.width);
  c.Fill(QRectF(x0, 12.5, TripViews::PillTrack, 5), Brush::Solid(k.track), 2.5);
  // At zero nothing is filled, so the rounded ends do not leave a dot at the start of the leg.
  if (f > 0) c.Fill(QRectF(x0, 12.5, TripViews::PillTrack * f, 5), Brush::Solid(WorldArt::Trail), 2.5);
  const double kx = TripViews::PillKnobX(x0, f);
  const Brush white = Brush::Solid(0xFFFFFFFFu);
  const Pen ring = Pen::Of(WorldArt::Trail, 2);
  c.Ellipse(QRectF(kx - 4, 11, 8, 8), &white, &ring);
}

void TravelPill::Refresh() {
  const TripState s = StateOf(feed_);
  setToolTip(StatusText(s, NowOf(feed_)));
  // The width has to be stored before setFixedSize, because sizeHint reads it. The label's length
  // changes with the route, so the pill is measured again at each refresh.
  width_ = TripViews::PillWidth(Label(s).width);
  setFixedSize(sizeHint());
  updateGeometry();
  update();
}

QSize TravelPill::sizeHint() const {
  // Rounded up so that a fraction of a unit does not cut off the pill's right border.
  return {Base::SaturatingInt32(std::ceil(width_)), static_cast<int>(TripViews::PillHeight)};
}

void TravelPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PainterCanvas c(p);
  Paint(c, StateOf(feed_), TripColours::LightLook());
}

void TravelPill::showEvent(QShowEvent*) { timer_.Start(RefreshMs, RefreshMs, [this] { Refresh(); }); }
void TravelPill::hideEvent(QHideEvent*) { timer_.Stop(); }

// ---- Scene ----

TravelScene::TravelScene(TripFeed feed, QWidget* parent) : QWidget(parent), feed_(std::move(feed)) {
  setObjectName("travelScene");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

std::string TravelScene::KeyOf(int columns, int rows, const std::string& mode, int city, double fraction, float clock,
                               int hour) {
  // Progress counts in steps of 1/400 and the clock in tenths: a fraction of 0.5 gives 200 and a
  // clock of 1.25 gives 12. Smaller changes leave the key as it is and cost no repaint.
  const int step = Base::SaturatingInt32(static_cast<float>(fraction) * 400.0f);
  const int tenth = Base::SaturatingInt32(std::floor(static_cast<double>(clock) * 10));
  return std::to_string(columns) + "|" + std::to_string(rows) + "|" + mode + "|" + std::to_string(city) + "|" +
         std::to_string(step) + "|" + std::to_string(tenth) + "|" + std::to_string(hour);
}

void TravelScene::paintEvent(QPaintEvent*) {
  const double scale = Scale > 0 ? Scale : 3;
  // Rounding up covers the whole widget: 176 units at scale 3 need 59 columns, which reach 177,
  // and the excess is clipped. At least one cell remains for an empty widget.
  const int columns = std::max(1, Base::SaturatingInt32(std::ceil(width() / scale)));
  const int rows = std::max(1, Base::SaturatingInt32(std::ceil(height() / scale)));
  std::optional<TripState> chosen = StateSource ? StateSource() : std::nullopt;
  const TripState s = chosen ? *chosen : StateOf(feed_);
  const auto& mode = TripTables::Modes()[static_cast<size_t>(TripViews::ShownMode(s))];
  const double f = TripViews::LegFraction(s);
  const int hour = feed_.hour ? feed_.hour() : 12;
  const int from = TripViews::FromCity(s);
  if (!canvas_ || canvas_->Width != columns || canvas_->Height != rows) {
    canvas_.emplace(columns, rows);
    // No real key equals "-", so a new canvas is sure to be drawn on.
    key_ = "-";
  }
  std::string key = KeyOf(columns, rows, mode.Id, from, f, Clock, hour);
  // Painting the pixels is the costly part; with an unchanged key the stored image is simply drawn
  // again.
  if (key != key_ || bitmap_.isNull()) {
    const auto& cities = TripTables::Cities();
    PixelTrip::Draw(*canvas_, mode.Id, cities[static_cast<size_t>(from)].Id, cities[static_cast<size_t>(s.To())].Id,
                    static_cast<float>(f), Clock, hour, mode.Kmh);
    canvas_->ToBitmap(bitmap_);
    key_ = std::move(key);
    ++repaints_;
  }
  QPainter p(this);
  PainterCanvas c(p);
  Px::Draw(c, bitmap_, QRectF(0, 0, columns * scale, rows * scale));
}

bool TravelScene::Visible() const {
  const QWidget* top = window();
  if (!top || !top->isWindow()) return true;
  // A minimised window can still report itself visible, so its state is tested separately.
  return top->isVisible() && !(top->windowState() & Qt::WindowMinimized);
}

int TravelScene::Tick() {
  const bool visible = Visible();
  const bool active = visible && feed_.active && feed_.active();
  const int next = active ? ActiveMs : RestMs;
  // A tenth per 100 ms step makes the clock run in about seconds. It stands still while the trip
  // is not active or the window is not visible.
  if (active) Clock += 0.1f;
  // At rest the update still comes every 5 seconds, so a changed hour or state is picked up.
  if (visible) update();
  // The timer is restarted only when the pace changes; otherwise it simply runs on.
  if (next != interval_) StartTimer(next);
  return next;
}

void TravelScene::StartTimer(int ms) {
  interval_ = ms;
  timer_.Start(ms, ms, [this] { Tick(); });
}

// Starts at the fast pace in any case; the first Tick falls back to RestMs if the trip is not
// active.
void TravelScene::showEvent(QShowEvent*) { StartTimer(ActiveMs); }
void TravelScene::hideEvent(QHideEvent*) { timer_.Stop(); }

// ---- Card ----

TravelCard::TravelCard(TripFeed feed, QWidget* parent) : QWidget(parent), feed_(std::move(feed)) {
  setObjectName("travelCard");
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setMinimumHeight(static_cast<int>(TripViews::CardHeight));
}

QSize TravelCard::sizeHint() const {
  // Without a fixed width the hint is the standard card width, while painting then uses the width
  // the layout really gave.
  const double w = std::isnan(FixedWidth) ? TripViews::CardWidth : FixedWidth;
  return {Base::SaturatingInt32(std::ceil(w)), static_cast<int>(TripViews::CardHeight)};
}

void TravelCard::Paint(Canvas& c, const TripState& s, double w, bool light, int64_t nowUnixMs) {
  const TripColours k = TripColours::For(light);
  const int m = TripViews::ShownMode(s);
  const uint32_t colour = ModeColour(m);
  const Brush bg = Brush::Solid(k.background);
  const Pen border = Pen::Of(k.border, 1);
  // The drop shadow: a soft band under the frame.
  c.Fill(QRectF(2, 4, w - 4, 64), Brush::Solid(0x24000000u, 0.6), 12);
  c.Rect(QRectF(0.5, 0.5, w - 1, 65), 12, &bg, &border);
  c.Fill(QRectF(9, 7, 22, 22), Brush::Solid(colour, 0.16), 7);
  WorldArt::DrawModeIcon(c, m, {20, 18}, 16, colour, 1, 0);
  // Measured before the name, which gets the space that is left.
  const TripText time = TripText::Make(Q(TripViews::TimeText(s, nowUnixMs)), 10, 700, 90);
  TextAt(c, time, {w - 9 - time.width, 11}, k.muted);
  const TripText name =
      TripText::Make(Q(TripViews::ModeName(m)), 12.5, 800, w - 50 - time.width);
  TextAt(c, name, {36, 9}, k.ink);
  // Each city gets half the card less 12. At width 176 that is 76: the first spans 9 to 85 at
  // most, the second 91 to 167, so they cannot meet.
  const TripText from = TripText::Make(Q(TripViews::CityName(TripViews::FromCity(s))), 11,
                                       700, w * 0.5 - 12);
  const TripText to = TripText::Make(Q(TripViews::CityName(s.To())), 11, 700, w * 0.5 - 12);
  TextAt(c, from, {9, 31}, k.ink);
  TextAt(c, to, {w - 9 - to.width, 31}, k.ink);
  // The track keeps 9 units free on each side: 158 long at width 176, with 79 filled at half the
  // leg.
  const double track = w - 18, f = TripViews::LegFraction(s);
  c.Fill(QRectF(9, 45, track, 6), Brush::Solid(k.track), 3);
  if (f > 0) c.Fill(QRectF(9, 45, track * f, 6), Brush::Solid(WorldArt::Trail), 3);
  const double x = TripViews::CardKnobX(w, f);
  const Brush white = Brush::Solid(0xFFFFFFFFu);
  const Pen ring = Pen::Of(WorldArt::Trail, 2.4);
  c.Ellipse(QRectF(x - 5, 43, 10, 10), &white, &ring);
  const TripText leg = TripText::Make(Q(TripViews::LegText(s)), 9.5, 600, w - 18);
  TextAt(c, leg, {9, 52}, k.muted);
}

void TravelCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PainterCanvas c(p);
  const double w = std::isnan(FixedWidth) ? width() : FixedWidth;
  Paint(c, StateOf(feed_), w, TripColours::LightLook(), NowOf(feed_));
}

// The card's size does not depend on the trip, so a repaint is enough and nothing is measured
// again.
void TravelCard::showEvent(QShowEvent*) { timer_.Start(RefreshMs, RefreshMs, [this] { update(); }); }
void TravelCard::hideEvent(QHideEvent*) { timer_.Stop(); }

}  // namespace Pylonar::Play::Time
