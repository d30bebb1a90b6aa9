/*
 * Paints sky scenes by laying simple shapes on a Canvas from back to front. DrawSky is the core:
 * the backdrop, the mini preview and the connecting scene each fill a Scene, get a Sky from
 * SkyModel and pass both to it, while the step mark and the title dial reuse the orb without a
 * full scene. The drawing functions keep nothing between calls and take their chance from seeds,
 * so the same input gives the same stars and buildings. The title widgets are redrawn by a minute
 * timer and by weather changes.
 */
#include "main/designs/art/sky_art.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/seeded_random.h"
#include "main/designs/art/sky_weather.h"
#include "main/designs/art/style_lines.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::Designs {

namespace {
constexpr double Pi = std::numbers::pi;

// NextDouble stays below 1, so the result runs from 0 to n - 1.
int NextBelow(SeededRandom& r, int n) { return int(r.NextDouble() * n); }

double Radians(double degrees) { return degrees * Pi / 180; }
}  // namespace

Brush SkyArt::Gradient(uint32_t top, uint32_t bottom, double opacity) {
  Brush b = Brush::Vertical({{0, top}, {1, bottom}});
  b.opacity = opacity;
  return b;
}

// With DefaultPath and u = 0.5 the sine is 1, which puts the orb at 0.1 + 0.4 = 0.5 of the width
// and 0.62 - 0.44 = 0.18 of the height.
QPointF SkyArt::OrbAt(const QRectF& r, const OrbPath& p, double u) {
  return {r.left() + (p[0] + p[1] * u) * r.width(), r.top() + (p[2] - p[3] * std::sin(Pi * u)) * r.height()};
}

void SkyArt::DrawOrb(Canvas& c, QPointF centre, double r, const Sky& sky, double opacity) {
  // Full weather (Dim 1) leaves 0.15 of the opacity.
  double a = opacity * (1 - sky.Dim * 0.85);
  if (a <= 0.01) return;
  uint32_t inner = (sky.Orb & 0x00FFFFFFu) | (uint32_t(std::clamp(int(115 * a), 0, 255)) << 24);
  c.Disc(centre, 2.6 * r, Brush::Radial({{0, inner}, {1, 0x00FFFFFFu}}));
  c.Disc(centre, r, Brush::Solid(sky.Orb, a));
  // The crescent is made by covering the moon's upper right with a slightly smaller disc in the
  // sky's top colour, not by cutting a shape, so it has to come after the moon's own disc.
  if (sky.Night) c.Disc({centre.x() + 0.42 * r, centre.y() - 0.3 * r}, 0.88 * r, Brush::Solid(sky.Top, a));
}

void SkyArt::DrawSmallCloud(Canvas& c, QPointF centre, double W, double opacity) {
  if (opacity <= 0.01) return;
  SkyWeatherArt::DrawCloud(c, centre.x(), centre.y() + 0.12 * W, W, 0xFFFFFFFFu, CloudShade, opacity, int(W));
}

// Places buildings from left to right until x1 is passed, so the last one may reach beyond it. The
// unit u must be above 0, or x would never advance and the loop would not end.
void SkyArt::DrawSkyline(Canvas& c, double x0, double x1, double base, int seed, uint32_t colour, double lit,
                         double u, double opacity) {
  SeededRandom random(seed);
  Brush building = Brush::Solid(colour, opacity);
  double x = x0;
  while (x < x1) {
    double W = (NextBelow(random, 19) + 26) * u;
    double H = (NextBelow(random, 29) + 18) * u;
    double y0 = base - H;
    c.Fill(QRectF(x, y0, W, H + 1), building);
    if (random.NextDouble() < 0.5) c.Polygon({{x - 2 * u, y0}, {x + W / 2, y0 - 12 * u}, {x + W + 2 * u, y0}}, building);
    for (double y = y0 + 6 * u; y < base - 6 * u; y += 10 * u) {
      for (double wx = x + 5 * u; wx < x + W - 6 * u; wx += 9 * u) {
        // Both numbers are drawn before any window is skipped. Otherwise the level of light would
        // shift the random sequence, and buildings further right would change shape as the evening
        // goes on.
        double g = random.NextDouble(), f = random.NextDouble();
        if (g >= 0.38 || lit <= 0) continue;
        // Each window has its own moment f to light up: with f = 0.5 it starts at a level of 0.45
        // and is full about 0.17 later. At a level of 1 even the latest window has reached 0.6.
        double k = std::clamp((lit - 0.9 * f) * 6, 0.0, 1.0);
        if (k <= 0) continue;
        c.Fill(QRectF(wx - u, y - u, 6 * u, 7 * u), Brush::Solid(SkyModel::WindowLight, std::clamp(0.25 * k * opacity, 0.0, 1.0)));
        c.Fill(QRectF(wx, y, 4 * u, 5 * u), Brush::Solid(SkyModel::WindowLight, std::clamp(k * opacity, 0.0, 1.0)));
      }
    }
    x += W + (NextBelow(random, 5) + 1) * u;
  }
}

void SkyArt::DrawSky(Canvas& c, const QRectF& r, const Sky& sky, const Scene& s) {
  double L = r.left(), T = r.top(), w = r.width(), h = r.height();
  c.Fill(r, Gradient(sky.Top, sky.Bottom, s.opacity));
  if (sky.Stars > 0.01) {
    // The stars have a generator of their own with a fixed seed, so a scene's seed changes the
    // skyline and leaves the stars in place.
    SeededRandom random(7);
    int count = std::clamp(int(w * h / 900), 8, 90);
    for (int i = 0; i < count; ++i) {
      // Drawn into locals because C++ leaves the order in which function arguments are evaluated
      // open, and the sequence must be used in one fixed order.
      double a = random.NextDouble(), b = random.NextDouble(), cc = random.NextDouble(), d = random.NextDouble();
      c.Disc({L + a * w, T + 0.6 * b * h}, 0.6 + 0.8 * cc,
             Brush::Solid(0xFFFFFFFFu, std::clamp((0.5 * d + 0.3) * sky.Stars * s.opacity, 0.0, 1.0)));
    }
  }
  if (sky.Clouds > 0.01) {
    DrawSmallCloud(c, {L + 0.25 * w, T + 0.26 * h}, 68, 0.9 * sky.Clouds * s.opacity);
    DrawSmallCloud(c, {L + 0.66 * w, T + 0.3 * h}, 46, 0.6 * sky.Clouds * s.opacity);
  }
  if (s.orb) {
    double radius = s.orbRadius > 0 ? s.orbRadius : 0.07 * std::min(w, h);
    double u = std::clamp(s.orbAt.value_or(sky.Progress), 0.0, 1.0);
    DrawOrb(c, OrbAt(r, s.path, u), radius, sky, s.opacity);
  }
  if (s.skyline) DrawSkyline(c, L, L + w, T + h, s.seed, sky.Skyline, sky.Lights, s.unit, s.opacity);
  SkyWeatherArt::DrawWeather(c, r, s.weather, s.light, s.opacity);
}

void SkyArt::DrawDayArc(Canvas& c, QPointF origin, double size, double progress, const Sky& sky, uint32_t colour) {
  double cx = origin.x() + 0.5 * size, r = 0.42 * size, cy = origin.y() + 0.52 * size - 4;
  QPainterPath arc({cx - r, cy});
  // Starts at the left end and sweeps clockwise over the top to the right end, the way the orb
  // travels.
  arc.arcTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), 180, -180);
  Pen pen = Pen::Of(colour, 1.3, Pen::Cap::Round, 0.7);
  // Times the pen width of 1.3 these come to 3 and 4.
  pen.dashes = {2.3076923076923075, 3.0769230769230766};
  c.Path(arc, nullptr, &pen);
  for (double deg : {180.0, 144.0, 36.0, 0.0})
    c.Disc({cx + r * std::cos(Radians(deg)), cy - r * std::sin(Radians(deg))}, 1.5, Brush::Solid(colour, 0.6));
  // A progress of 0 is the left end (180 degrees), 0.75 is 45 degrees and 1 the right end.
  double theta = Radians(180 - 180 * std::clamp(progress, 0.0, 1.0));
  DrawOrb(c, {cx + r * std::cos(theta), cy - r * std::sin(theta)}, 0.075 * size, sky, 1);
}

// ---- Neighbours ----

void SkyArt::DrawBackdrop(Canvas& c, QSizeF size, bool light) {
  double W = size.width();
  {
    QPainterPath clip;
    clip.addRect(QRectF(0, 0, W, BandHeight));
    // The clip belongs to this inner block, so the fade below is painted without it.
    Pushed pushed(c);
    pushed.Clip(clip);
    Scene s;
    s.seed = 4;
    s.unit = 0.9;
    s.orbRadius = 11;
    s.path = BandPath;
    s.weather = Weather::Wx::Current();
    s.light = light;
    DrawSky(c, QRectF(0, 0, W, BandSky), SkyModel::SkyNow(light), s);
  }
  uint32_t base = UI::Ui::BackgroundTone.Color().rgba();
  // The fade starts inside the sky and goes on below it: the sky ends at 130, the fade at 140 in
  // the full background colour.
  c.Fill(QRectF(0, FadeTop, W, BandHeight - FadeTop), Brush::Vertical({{0, base & 0x00FFFFFFu}, {1, base}}));
}

void SkyArt::DrawMini(Canvas& c, QSizeF size, bool light) {
  Scene s;
  s.seed = 9;
  s.unit = 0.5;
  s.orbRadius = 6;
  // Takes SkyAt, not SkyNow, and leaves the scene's weather empty; either one alone would let the
  // weather into the preview.
  DrawSky(c, QRectF(QPointF(0, 0), size), SkyModel::SkyAt(SkyModel::HourNow(), light), s);
}

void SkyArt::DrawConnectScene(Canvas& c, double t, bool terminal) {
  Sky sky = SkyModel::SkyNow(false);
  const QRectF frame(0, 30, 220, 161);
  QPainterPath clip;
  clip.addRoundedRect(frame, 18, 18);
  Pushed pushed(c);
  pushed.Clip(clip);
  Scene s;
  s.seed = 8;
  s.unit = 0.75;
  // DrawDayArc below brings its own orb, so the scene's must stay off.
  s.orb = false;
  s.weather = Weather::Wx::Current();
  DrawSky(c, frame, sky, s);
  // One run along the dial takes four seconds: t = 3 gives a progress of 0.75, and t = 4 is back
  // at 0.
  DrawDayArc(c, {40, 40}, 140, std::fmod(t, 4.0) * 0.25, sky, 0xFFFFFFFFu);
  Brush house = Brush::Solid(House);
  c.Polygon({{65, 141}, {110, 115}, {155, 141}}, house);
  c.Fill(QRectF(73, 141, 74, 51), house);
  double k = 0.15 * std::sin(3 * t) + 0.85;
  c.Fill(QRectF(88, 147, 44, 34), Brush::Solid(SkyModel::WindowLight, 0.25 * k));
  c.Fill(QRectF(91, 150, 38, 28), Brush::Solid(SkyModel::WindowLight, k));
  if (terminal) {
    auto [chevron, underscore] = StyleLines::PromptGlyph({110, 164}, 15);
    StyleLines::StrokeLine(c, chevron, Icon, 2, 1);
    StyleLines::StrokeLine(c, underscore, Icon, 2, 1);
  } else {
    Pen frameLine = Pen::Of(Icon, 1.6);
    c.Rect(QRectF(100, 156, 20, 12), 2, nullptr, &frameLine);
    c.Line({105, 172}, {115, 172}, Pen::Of(Icon, 1.6, Pen::Cap::Round));
  }
}

void SkyArt::DrawStepMark(Canvas& c, QPointF centre, int index, int current, double t) {
  static constexpr double hours[] = {6.5, 12.5, 18.5};
  // The hour is clamped to the three cards, while the orb's place below uses the index as given.
  Sky sky = SkyModel::SkyAt(hours[std::clamp(index, 0, 2)], false);
  QRectF card(centre.x() - 8.5, centre.y() - 5.5, 17, 11);
  bool pending = current < index;
  if (index == current)
    c.Fill(card.adjusted(-1.2, -1.2, 1.2, 1.2), Brush::Solid(SkyModel::WindowLight, 0.4 * std::sin(4 * t) + 0.6), 5);
  c.Fill(card, Gradient(sky.Top, sky.Bottom, pending ? 0.3 : 1), 4);
  if (!pending) DrawOrb(c, {centre.x() - 8.5 + (0.25 + 0.25 * index) * 17, centre.y() - 0.55}, 1.8, sky, 1);
}

namespace {
// Runs its action every minute while its control is shown.
class MinuteRefresh final : public QObject {
 public:
  static constexpr int64_t PeriodMs = 60000;
  MinuteRefresh(QWidget* control, std::function<void()> action) : QObject(control), action_(std::move(action)) {
    control->installEventFilter(this);
    // A control that is already visible sends no Show event, so the timer has to be started here.
    if (control->isVisible()) Start();
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show) Start();
    else if (e->type() == QEvent::Hide) timer_.Stop();
    // The control still has to get its own show and hide events, so nothing is filtered out.
    return false;
  }

 private:
  void Start() {
    if (!timer_.Running()) timer_.Start(PeriodMs, PeriodMs, action_);
  }
  std::function<void()> action_;
  UI::UiTimer timer_;
};
}  // namespace

std::vector<QWidget*> SkyArt::TitleMarks() {
  bool light = UI::Look::Current()->IsLight();
  auto* dial = new Drawn(QSize(44, 24), [light](Canvas& c, QRectF) {
    Sky sky = SkyModel::SkyNow(light);
    DrawDayArc(c, {0, 0}, 44, sky.Progress, sky, DialColour(light));
  });
  dial->setObjectName("skyDial");
  QWidget* badge = Drawn::Margined(dial, QMargins(8, 0, 0, 10), Qt::AlignBottom);
  QLabel* label = SkyWeatherArt::MakeLabel(light);
  QPointer<QWidget> d(dial);
  // The dial and the label can be destroyed separately, so the refresh checks each one through a
  // QPointer.
  QPointer<QLabel> l(label);
  auto refresh = [d, l] {
    if (d) d->update();
    if (l) SkyWeatherArt::UpdateLabel(l);
  };
  // The dial is its parent and deletes it.
  new MinuteRefresh(dial, refresh);
  SkyWeatherArt::OnWeatherChange(dial, refresh);
  return {badge, label};
}

}  // namespace Pylonar::Designs
