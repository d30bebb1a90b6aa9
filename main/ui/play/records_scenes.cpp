/*
 * Paints two animated scenes, a plant on a window sill and a dig site made of square cells. In
 * both, a paint event wraps the painter in a canvas and calls Render, which reads the services,
 * clips to the widget and hands plain values to Draw. Draw works from its arguments alone, so a
 * frame can be repeated on any canvas with a chosen time and hour. Between frames the sill keeps
 * the last growth and the scene time of its last rise, while the dig site derives its state anew
 * from the feed and the dig record.
 */
#include "main/ui/play/records_scenes.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "main/base/whole_numbers.h"
#include "main/ui/play/records_rules.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using Designs::Brush;
using Designs::Canvas;

namespace {
// Floor rather than truncation keeps the result in 0 to 1 for negative input too: -0.25 gives
// 0.75.
double Fract(double v) { return v - std::floor(v); }
// Scatters things without storing them. The callers pass the same k in each frame and use the
// result as a fraction of a width or height, so a star or pebble stays where it is.
double R(double k) { return PlayClock::Hash(k); }
// Eases in and out with zero slope at both ends: 0.25 gives about 0.16 and 0.5 gives 0.5. The
// clamp holds 1 once the time has run past the end.
double Smooth(double x) {
  x = std::clamp(x, 0.0, 1.0);
  return x * x * (3 - 2 * x);
}
QPainterPath BoxPath(const QWidget* w) {
  QPainterPath p;
  p.addRect(QRectF(0, 0, w->width(), w->height()));
  return p;
}
// Used in place of a plain cast, since converting a double that does not fit into an int is
// undefined in C++. Fractions are cut, so 130.9 becomes 130.
int T(double v) { return Base::SaturatingInt32(v); }
}  // namespace

// ---- The plant on the window sill ----

PlantSill::PlantSill(RecordsServices services, QWidget* parent) : PlayClock(parent), s_(std::move(services)) {
  // Takes the present growth as already seen, so opening the window does not pour.
  Growth = s_.plant ? s_.plant->Growth() : 0;
}

// Gives 0 for night, 1 for the hours 17 and 18, and 2 for day. The dig site's PhaseOf numbers its
// phases differently and still counts 19 as evening, so the two results must not be mixed.
int PlantSill::TimeOfDay(int hour) {
  if (hour < 6 || hour >= 19) return 0;
  return hour == 17 || hour == 18 ? 1 : 2;
}

void PlantSill::Render(Canvas& c) {
  const int g = s_.plant ? s_.plant->Growth() : 0;
  // The comparison has to come before the new value is stored, or a rise would never be noticed. A
  // fall just updates the stored value.
  if (Growth < g) GrewAt = Time;
  Growth = g;
  Designs::Pushed clip(c);
  clip.Clip(BoxPath(this));
  auto plant = s_.plant;
  // The pour's age is the scene time minus the time of the last rise. Without an hour service it
  // is noon, and the callback holds its own shared pointer to the plant.
  Draw(c, size(), Time, s_.hour ? s_.hour() : 12, Play::PlantRecord::StageOf(g), Time - GrewAt,
       [plant](Canvas& cc, QPointF at, double p, double stage, double sway) {
         if (plant) plant->DrawPlant(cc, at.x(), at.y(), p, stage, sway, 1);
       });
}

void PlantSill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Designs::PainterCanvas c(p);
  Render(c);
}

// Paints back to front: wall, view through the window, frame, curtains, sunbeam, table, plant,
// can. Later shapes cover earlier ones, so the order of the blocks matters.
void PlantSill::Draw(Canvas& c, QSizeF size, double t, int hour, double stage, double since, const DrawPlant& plant) {
  const double W = size.width(), H = size.height();
  const double x0 = 0.12 * W, y0 = 0.1 * H, ww = 0.76 * W, wh = 0.5 * H;
  // Takes the tighter of the two limits, so the plant fits both wide and high boxes: 600 by 400
  // gives 160, 1000 by 200 gives 80.
  const double P = std::min(0.5 * W, 0.4 * H);
  const int tod = TimeOfDay(hour);
  const bool night = tod == 0, evening = tod == 1;
  c.Fill(QRectF(0, 0, W, H), Brush::Solid(night ? 0xFF141824u : 0xFFF4EEE4u));
  {
    // The clip lives as long as this block. Stars, clouds and the ridge may run past the window's
    // edge, while the frame and curtains drawn afterwards must not be cut.
    Designs::Pushed window(c);
    QPainterPath box;
    box.addRect(QRectF(x0, y0, ww, wh));
    window.Clip(box);
    const auto sky = night     ? Brush::Vertical({{0, 0xFF0D1330u}, {1, 0xFF2A3566u}})
                     : evening ? Brush::Vertical({{0, 0xFF6A5AA8u}, {1, 0xFFF2A97Au}})
                               : Brush::Vertical({{0, 0xFF8EC5F2u}, {1, 0xFFD9EEFBu}});
    c.Fill(QRectF(x0, y0, ww, wh), sky);
    if (night) {
      for (int i = 0; i < 30; ++i) {
        const double o = std::clamp(std::fabs(std::sin(i + 1.5 * t)) * 0.6 + 0.4, 0.0, 1.0);
        // The temporary brush lives until the end of this whole call, which is long enough for the
        // pointer passed to it.
        c.Ellipse(QRectF(x0 + R(i) * ww - 0.9, y0 + R(i + 9) * 0.7 * wh - 0.9, 1.8, 1.8),
                  std::make_unique<Brush>(Brush::Solid(0xFFFFFFFFu, o)).get());
      }
      const QPointF moon(x0 + 0.75 * ww, y0 + 0.25 * wh);
      c.Disc(moon, 16, Brush::Solid(0xFFF4E7B5u));
      // A slightly smaller disc in a night blue, shifted right and up, covers most of the moon and
      // leaves a crescent at the lower left.
      c.Disc(moon + QPointF(7, -4), 14, Brush::Solid(0xFF1A2448u));
    } else {
      const Brush cloud = Brush::Solid(0xFFFFFFFFu, 0.9);
      for (int i = 0; i < 3; ++i) {
        // A cloud travels from 60 units left of the window to 60 units right of it and then wraps.
        // Its two ellipses reach at most 44 units from cx, so the jump happens out of sight.
        const double cx = x0 - 60 + std::fmod(0.45 * i * ww + 6 * t, ww + 120), cy = y0 + (0.2 + 0.15 * i) * wh;
        c.Ellipse(QRectF(cx - 40, cy - 12, 80, 24), &cloud);
        c.Ellipse(QRectF(cx + 22 - 22, cy - 8 - 12, 44, 24), &cloud);
      }
      PlayClock::Ridge(c, size, y0 + 0.92 * wh, 0.18 * wh, evening ? 0xFF8A6A8Au : 0xFF9CC7A8u, 0, 4, 90);
    }
  }
  const uint32_t frame = night ? 0xFF3A3F52u : 0xFFFFFFFFu;
  Designs::Pen edge = Designs::Pen::Of(frame, 10);
  edge.join = Designs::Pen::Join::Miter;
  c.Rect(QRectF(x0, y0, ww, wh), 0, nullptr, &edge);
  c.Line(QPointF(x0 + ww / 2, y0), QPointF(x0 + ww / 2, y0 + wh), Designs::Pen::Of(frame, 6));
  const Brush curtain = Brush::Solid(night ? 0xFF3B3256u : 0xFFF2B8A8u);
  // Side 1 is the left curtain and -1 the right one, mirrored through the sign. The outline starts
  // at the outer top, follows the waving inner edge down in steps of 10 and closes at the outer
  // bottom.
  for (int side : {1, -1}) {
    const double e = side > 0 ? x0 - 8 : x0 + ww + 8;
    std::vector<QPointF> pts{{e - 20 * side, y0 - 14}};
    for (double d = 0; d <= wh + 30; d += 10)
      pts.emplace_back(e + side * (4 * std::sin(0.04 * d + 1.2 * t) + 0.12 * ww + 10 * d / wh), y0 - 14 + d);
    pts.emplace_back(e - 20 * side, y0 + wh + 16);
    c.Polygon(pts, curtain);
  }
  c.Fill(QRectF(x0 - 24, y0 + wh + 2, ww + 48, 14), Brush::Solid(night ? 0xFF2A2E3Eu : 0xFFE2D2BCu));
  if (!night) {
    c.Polygon({{x0 + 0.55 * ww, y0}, {x0 + 0.9 * ww, y0}, {0.72 * W, 0.98 * H}, {0.2 * W, 0.98 * H}},
              Brush::Solid(0xFFFFF0BEu, evening ? 0.2 : 0.28));
    const Brush mote = Brush::Solid(0xFFFFFADCu, 0.75);
    for (int i = 0; i < 16; ++i) {
      // Each mote sinks at its own speed and wraps after 0.8 H, so it stays between 0.1 H and 0.9
      // H.
      const double y = 0.1 * H + std::fmod((R(i + 2) + 0.5) * 8 * t + R(i) * H, 0.8 * H);
      const double x = 0.3 * W + R(i + 5) * 0.4 * W + 6 * std::sin(i + t);
      c.Fill(QRectF(x, y, 2, 2), mote);
    }
  }
  c.Fill(QRectF(0, 0.87 * H, W, 0.035 * H), Brush::Solid(night ? 0xFF4A3A30u : 0xFFD2AC84u));
  c.Fill(QRectF(0, 0.905 * H, W, 0.095 * H), Brush::Solid(night ? 0xFF2E241Fu : 0xFFA9825Cu));
  c.Ellipse(QRectF(W / 2 - 0.42 * P, 0.887 * H - 0.011 * H, 0.84 * P, 0.022 * H),
            std::make_unique<Brush>(Brush::Solid(0xFF000000u, 0.25)).get());
  // The plant's box starts 1.3 P above the line at 0.885 H, so its foot stands on the table at any
  // size. For a height of 400 and P = 160 the top is at 146.
  if (plant) plant(c, QPointF(W / 2 - P / 2, 0.885 * H - 1.3 * P), P, stage, 3 * std::sin(1.1 * t));
  // A negative age and one past the end both skip the can. The initial mark of -100 makes the age
  // far too large when the window opens.
  if (since >= 0 && since <= PourSeconds) {
    const double k = since / PourSeconds;
    const QPointF ctr(W / 2 + 0.55 * P, 0.885 * H - 1.3 * P + 0.25 * P);
    const double cx = ctr.x(), cy = ctr.y();
    {
      Designs::Pushed turn(c);
      // The can tips to 28 degrees at half time and is upright again at the end. The turn ends
      // with its block, so the drops below fall straight down.
      turn.Rotation(ctr, -28 * std::sin(M_PI * k));
      c.Fill(QRectF(cx - 18, cy - 12, 30, 22), Brush::Solid(0xFF6AA8D8u), 4);
      c.Polygon({{cx - 18, cy - 6}, {cx - 40, cy - 18}, {cx - 38, cy - 12}, {cx - 18, cy + 2}},
                Brush::Solid(0xFF6AA8D8u));
    }
    const Brush drop = Brush::Solid(0xD96EB4F0u);
    // Each drop falls 50 units three times during the pour, and the eight are an eighth of a fall
    // apart, which makes a steady stream.
    for (int i = 0; i < 8; ++i) c.Fill(QRectF(cx - 40 - 2 * i, cy - 10 + 50 * Fract(3 * k + 0.125 * i), 2.5, 5), drop);
  }
}

// ---- The dig site ----

namespace {
// The first index is the phase from PhaseOf, the second the band from the top of the sky down to
// the horizon. The hill colours use the same phase index.
const uint32_t Skies[3][5] = {{0xFF7EC3E8u, 0xFF94CDEAu, 0xFFAED8EAu, 0xFFC9E3E6u, 0xFFE6EBDAu},
                              {0xFF3E3A6Eu, 0xFF6C4A78u, 0xFFAE5F7Au, 0xFFDE8A6Au, 0xFFF2B872u},
                              {0xFF0B1026u, 0xFF101731u, 0xFF161F3Eu, 0xFF1C274Au, 0xFF233056u}};
const uint32_t FarHills[3] = {0xFFC48A5Au, 0xFF8A4E5Au, 0xFF2A2440u};
const uint32_t NearHills[3] = {0xFFA86E46u, 0xFF6E3E4Cu, 0xFF211C34u};

int Lerp8(int c, int target, double f) { return std::clamp(Base::RoundHalfEvenInt32(c + (target - c) * f), 0, 255); }
}  // namespace

// Sizes here are in cells, except S, which is the side of a cell in canvas units. Columns and rows
// are rounded up, so the last ones may overhang but leave no bare edge.
DigSiteScene::Grid DigSiteScene::Grid::Of(double w, double h) {
  Grid g;
  // The cell grows with the height but not below 3: a height of 300 would give 2.5 and gets 3.
  g.S = std::max(1, T(std::floor(std::max(3.0, h / 120))));
  g.Cols = T(std::ceil(w / g.S));
  g.Rows = T(std::ceil(h / g.S));
  g.Horizon = T(g.Rows * 0.4);
  g.Depth = g.Rows - g.Horizon;
  g.Top = g.Horizon + T(g.Depth * 0.2);
  g.C = T(std::min(g.Cols * 0.64, g.Depth * 1.7));
  g.D = (g.Cols - g.C) / 2;
  g.E = T(g.Depth * 0.6);
  g.End = g.D + g.C;
  return g;
}

DigSiteScene::DigSiteScene(RecordsServices services, QWidget* parent) : PlayClock(parent), s_(std::move(services)) {}

int DigSiteScene::PhaseOf(int hour) {
  if (hour >= 6 && hour <= 16) return 0;
  return hour >= 17 && hour <= 19 ? 1 : 2;
}

// Moves a colour towards a dark brown by 30 percent in the evening and 52 percent at night. The
// alpha of the input is dropped, so opacity has to be given separately.
uint32_t DigSiteScene::Shade(uint32_t colour, int phase) {
  const double f = phase == 0 ? 0 : phase == 1 ? 0.3 : 0.52;
  const int r = Lerp8(int(colour >> 16 & 0xFF), 20, f), g = Lerp8(int(colour >> 8 & 0xFF), 16, f),
            b = Lerp8(int(colour & 0xFF), 12, f);
  return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// Gives the top row of soil layer b in column x; layer b ends where b + 1 begins, so neighbours
// meet without a gap. The outer edges are straight, and the waves between depend on x and b but
// not on time.
int DigSiteScene::Stratum(const Grid& g, int x, int b) {
  if (b <= 0) return g.Horizon;
  if (b >= 4) return g.Rows;
  const double wobble = 1.2 * std::sin(0.21 * x + 1.7 * b);
  return g.Horizon + b * g.Depth / 4 + T(std::round(wobble));
}

void DigSiteScene::Render(Canvas& c) {
  const auto last = s_.feed ? s_.feed->LastDig() : std::nullopt;
  const double s = RecordsRules::DigFeedAge(last, s_.unixMs ? s_.unixMs() : Sys::UnixMs());
  const bool fresh = s >= 0 && s < RecordsRules::DigSeconds;
  const int64_t find = RecordsRules::DigFind(last, s_.dig.get());
  // The digger rests while a fresh find is being shown, even if the dig is active.
  const bool digging = s_.dig && s_.dig->IsActive() && !fresh;
  auto dig = s_.dig;
  const std::array<uint32_t, 4> soil =
      dig ? dig->SoilColours() : std::array<uint32_t, 4>{0xFFB98B5Au, 0xFF9C6E44u, 0xFF7E5636u, 0xFF5E3E28u};
  Designs::Pushed clip(c);
  clip.Clip(BoxPath(this));
  // DigFind falls back to the best fossil when the event names no known kind or there is no event,
  // so its kind may be passed on only while the event is fresh. Kind 0 keeps Draw from showing a
  // fossil.
  Draw(c, size(), Time, s_.hour ? s_.hour() : 12, fresh ? RecordsRules::DigFindKind(find) : 0,
       RecordsRules::DigFindMask(find), digging, s, soil,
       [dig](Canvas& cc, int kind, QRectF box, std::optional<uint32_t> mask, double opacity, uint32_t ghost) {
         if (dig) dig->DrawFossil(cc, kind, box.x(), box.y(), box.width(), box.height(), mask, opacity, ghost);
       });
}

void DigSiteScene::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Designs::PainterCanvas c(p);
  // Without smoothing the cells keep hard edges. The hint has to be set before Render draws.
  p.setRenderHint(QPainter::Antialiasing, false);
  Render(c);
}

void DigSiteScene::Draw(Canvas& c, QSizeF size, double t, int hour, int kind, uint32_t pieces, bool digging, double e,
                        const std::array<uint32_t, 4>& soil, const DrawFossil& fossil) {
  const double W = size.width(), H = size.height();
  if (W < 10 || H < 10) return;
  const Grid g = Grid::Of(W, H);
  const int S = g.S, cols = g.Cols, horizon = g.Horizon, depth = g.Depth;
  const int p = PhaseOf(hour);
  // Turns cell coordinates into canvas units and skips empty or fully transparent cells. Callers
  // rely on this when a layer or margin shrinks to nothing.
  auto cell = [&](int x, int y, int w, int h, uint32_t colour, double opacity = 1) {
    if (w <= 0 || h <= 0 || opacity <= 0) return;
    c.Fill(QRectF(double(x) * S, double(y) * S, double(w) * S, double(h) * S),
           Brush::Solid(colour, std::min(1.0, opacity)));
  };
  auto shaded = [p](uint32_t colour) { return Shade(colour, p); };
  auto disc = [&](double cx, double cy, double radius, uint32_t colour, double cut) {
    const int n = T(std::ceil(radius));
    for (int dy = -n; dy <= n; ++dy)
      for (int dx = -n; dx <= n; ++dx) {
        if (dx * dx + dy * dy > radius * radius) continue;
        // With a cut, cells inside a second, shifted circle are left out, which makes the crescent
        // moon. For radius 3.5 and cut 1.6 the centre cell goes, since 2.92 is below 9.8, while
        // the one three cells to the left stays.
        if (cut > 0 && (dy + 0.6) * (dy + 0.6) + (dx - cut) * (dx - cut) <= 0.8 * radius * radius) continue;
        cell(T(std::floor(cx + dx)), T(std::floor(cy + dy)), 1, 1, colour);
      }
    if (cut == 0) {
      const double r = 1.9 * radius * S;
      c.Ellipse(QRectF(cx * S - r, cy * S - r, 2 * r, 2 * r),
                std::make_unique<Brush>(Brush::Solid(colour, 0.18)).get());
    }
  };

  for (int i = 0; i < 5; ++i) {
    const int a = i * horizon / 5, b = (i + 1) * horizon / 5;
    // Each band is one row taller than its share and the next one paints over that row, so integer
    // division leaves no gap.
    cell(0, a, cols, b - a + 1, Skies[p][i]);
  }
  if (p == 2)
    for (int i = 0; i < 46; ++i)
      cell(T(R(i) * cols), T(horizon * R(i + 97) * 0.75), 1, 1, 0xFFFFFFFFu,
           std::fabs(std::sin(0.7 * i + 1.3 * t)) * 0.6 + 0.35);
  const double sx = cols * 0.4;
  if (p == 0)
    disc(sx, 0.5 * horizon, 4.5, 0xFFFFF2C2u, 0);
  else if (p == 1)
    disc(sx, horizon - 4, 7, 0xFFFFB070u, 0);
  else
    disc(sx, 0.45 * horizon, 3.5, 0xFFEDEBD8u, 1.6);
  if (p != 2)
    for (int i = 0; i < 2; ++i) {
      const int A = 14 + 6 * i;
      const int y = T(horizon * (0.18 + 0.22 * i));
      // The cloud enters from fully outside on the left and wraps 10 cells past the right edge, so
      // it never appears or vanishes in view.
      const int x = T(std::fmod(t * (0.6 + 0.35 * i) + 0.55 * i * cols, cols + 24 + 6 * i)) - A;
      const uint32_t colour = p == 0 ? 0xFFFFFFFFu : 0xFFF6C9A6u;
      cell(x + 3, y, A - 6, 1, colour, 0.85);
      cell(x, y + 1, A, 2, colour, 0.85);
      cell(x + 2, y + 3, A - 4, 1, colour, 0.6);
    }
  for (int i = 0; i < cols; ++i) {
    // The two waves can cancel the base height and go below zero, so a minimum of 2 cells keeps
    // the far hills unbroken.
    const int a = std::max(2, T(std::floor((std::sin(0.07 * i) + std::sin(0.023 * i + 1.3)) * 2.6)) + 5);
    cell(i, horizon - a, 1, a, FarHills[p]);
    const int b = std::max(1, T(std::floor((std::sin(0.11 * i + 2.1) + std::sin(0.04 * i)) * 1.4)) + 2);
    cell(i, horizon - b, 1, b, NearHills[p]);
  }
  for (int i = 0; i < cols; ++i)
    for (int l = 0; l < 4; ++l) {
      const int a = Stratum(g, i, l);
      cell(i, a, 1, Stratum(g, i, l + 1) - a, shaded(soil[size_t(l)]));
    }
  cell(0, horizon, cols, 1, shaded(0xFFD9B989u));
  for (int i = 0; i < 36; ++i)
    cell(T(R(i + 300) * cols), horizon + T(R(i + 401) * (depth - 3)) + 2, i % 2 + 1, 1, 0xFF000000u, 0.18);
  const int top = g.Top, C = g.C, D = g.D, E = g.E, end = g.End;
  cell(D, top, C, E, shaded(0xFF6A4A30u));
  cell(D, top, C, 1, shaded(0xFF4A3220u));
  cell(D, top, 1, E, shaded(0xFF4A3220u));
  cell(end - 1, top, 1, E, shaded(0xFF8A6444u));
  cell(D - 1, top - 1, C + 2, 1, shaded(0xFFE2C696u));
  for (int j = 0; j < 70; ++j)
    cell(D + T(R(j + 900) * (C - 4)) + 2, top + T(R(j + 977) * (E - 4)) + 2, j % 3 == 0 ? 2 : 1, 1,
         shaded(j % 2 ? 0xFF7C5838u : 0xFF5A3E28u));
  // The find lies a few cells inside the pit walls. The minimum of 1 keeps the box valid when the
  // pit is narrower than its margins.
  const double fx = double(D + 3) * S, fy = double(top + 3) * S;
  const double fw = std::max(1.0, double(C - 6) * S), fh = std::max(1.0, double(E - 5) * S);
  const double gx = fx + fw / 2, gy = fy + fh / 2;
  const std::optional<uint32_t> mask = pieces ? std::optional<uint32_t>(pieces) : std::nullopt;
  // For 0.6 s the find rises six cells while it fades in, then rests until 2.6 s. The measuring
  // strings and pegs are drawn after it and so lie on top.
  if (kind > 0 && e >= 0 && e < 2.6 && fossil) {
    const double j = Smooth(e / 0.6);
    fossil(c, kind, QRectF(fx, fy + (1 - j) * 6 * S, fw, fh), mask, j, Ghost);
  }
  for (int x : {D + C / 3, D + 2 * C / 3})
    for (int y = top; y < top + E; y += 2) cell(x, y, 1, 1, 0xFFF1E6CCu, 0.5);
  for (int x = D; x < end; x += 2) cell(x, top + E / 2, 1, 1, 0xFFF1E6CCu, 0.5);
  for (auto [x, y] : {std::pair{D - 1, top - 4}, {end, top - 4}, {D - 1, top + E - 2}, {end, top + E - 2}}) {
    cell(x, y, 1, 4, shaded(0xFF8A6A44u));
    cell(x, y, 1, 1, shaded(0xFFC79A5Eu));
  }
  if (D > 10) {
    const int bx = D - 9, by = top + E - 6;
    cell(bx, by, 6, 1, shaded(0xFF8E979Fu));
    cell(bx + 1, by + 1, 4, 4, shaded(0xFF6F7880u));
    cell(bx + 1, by + 1, 1, 4, shaded(0xFF9AA3ADu));
    cell(bx + 1, by - 2, 1, 2, shaded(0xFF5A6168u));
    cell(bx + 4, by - 2, 1, 2, shaded(0xFF5A6168u));
    cell(bx + 2, by - 3, 2, 1, shaded(0xFF5A6168u));
  }
  if (p != 0) {
    const int lx = D - 2, ly = top - 9;
    // Two waves of different speed make the flame flicker unevenly. The sum stays between 0.17 and
    // 0.43, so the glow's opacity runs from 0.34 to 0.86.
    const double f = 0.3 + 0.08 * std::sin(5.3 * t) + 0.05 * std::sin(13 * t);
    Brush glow = Brush::Radial({{0, 0x88FFD27Au}, {1, 0x00FFD27Au}});
    glow.opacity = std::clamp(2 * f, 0.0, 1.0);
    const double r = 26.0 * S;
    const QPointF at((lx + 1.5) * S, (ly + 2.5) * S);
    c.Ellipse(QRectF(at.x() - r, at.y() - r, 2 * r, 2 * r), &glow);
    cell(lx, ly, 3, 1, 0xFF4A3A2Au);
    cell(lx, ly + 1, 3, 3, 0xFFFFD27Au);
    cell(lx + 1, ly + 2, 1, 1, 0xFFFFF4D0u);
    cell(lx, ly + 4, 3, 1, 0xFF4A3A2Au);
    cell(lx + 1, ly + 5, 1, 4, shaded(0xFF8A6A44u));
  }
  if (digging) {
    const double a = 1.7 * t;
    const int M = T(std::sin(a) * C * 0.28 + gx / S), N = T(gy / S);
    // The cosine is the direction in which the sine above is moving, so the upper half of the
    // handle leans the way the tool travels.
    const int d = std::cos(a) > 0 ? 1 : -1;
    for (int j = 0; j < 9; ++j) {
      const double q = std::fmod(0.8 * t + 0.29 * j, 1.0);
      cell(M + T(1.2 * std::sin(2.4 * t + j) + 1.6 * (j % 5 - 2)), N - 1 - T(9 * q), 1, 1, Dust, 0.9 * (1 - q));
    }
    cell(M - 1, N - 3, 4, 3, 0xFFE8D2A8u);
    cell(M - 1, N - 1, 4, 1, 0xFFB89868u);
    cell(M - 1, N - 4, 4, 1, 0xFF9AA3ADu);
    for (int k = 0; k < 8; ++k) cell(k < 4 ? M : M + d, N - 5 - k, 2, 1, Wood);
  } else if (end + 16 < cols) {
    const int y = top + E - 3;
    cell(end + 3, y, 9, 2, Wood);
    cell(end + 12, y - 1, 1, 4, 0xFF9AA3ADu);
    cell(end + 13, y - 1, 3, 4, 0xFFE8D2A8u);
  }
  // Ten small crosses fly out from the middle of the pit, from 3 cells at the start to about 34 at
  // 2.2 s, and fade to nothing on the way. The path is stretched sideways and flattened in height.
  if (e >= 0 && e <= 2.2) {
    const double o = 1 - e / 2.2;
    for (int j = 0; j < 10; ++j) {
      const double angle = 0.628 * j + 0.3, dist = 14 * e + 3;
      const int x = T(std::cos(angle) * dist * 1.3 + gx / S), y = T(std::sin(angle) * dist * 0.8 + gy / S);
      cell(x, y - 1, 1, 3, 0xFFFFE9A8u, o);
      cell(x - 1, y, 3, 1, 0xFFFFE9A8u, o);
    }
  }
  if (kind > 0 && e >= 2.6 && e < 3.6 && fossil) {
    const double k = Smooth(e - 2.6);
    // The flight ends with its centre 87 units from the right edge and 116 from the top, at 110 by
    // 56. These are canvas units, not cells, so the goal does not scale with S.
    const double cx = gx + ((W - 12 - 140 + 10 + 55) - gx) * k;
    // The sine lifts the path by up to 90 units half way and is zero at both ends, so the find
    // leaves the pit and arrives without a jump.
    const double cy = gy + (116 - gy) * k - 90 * std::sin(M_PI * k);
    const double w = fw + (110 - fw) * k, h = fh + (56 - fh) * k;
    fossil(c, kind, QRectF(cx - w / 2, cy - h / 2, w, h), mask, 1, Ghost);
  }
}

}  // namespace Pylonar::UI
