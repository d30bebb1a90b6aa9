/*
 * Paints the picture behind the window in layers on one painter: first the layers lent from above
 * this library, then the colour designs' motifs, then the dispatcher's backdrop, so a later layer
 * covers an earlier one. The lent functions sit in one static object shared by the widget, the
 * tile painting and the question whether a backdrop is wanted. The animal extras are static
 * painters that start a new seeded generator on each call, so the order of their random draws is
 * part of the picture. The widget keeps no picture of its own; it reads the current look at each
 * paint, and its timer runs only while it is shown.
 */
#include "main/designs/art/animal_backdrop.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPen>

#include "main/designs/art/animal_art.h"
#include "main/designs/art/canvas.h"
#include "main/designs/art/motif_art.h"
#include "main/designs/art/seeded_random.h"
#include "main/designs/art/sky_weather.h"
#include "main/designs/art/style_art.h"
#include "main/designs/registry/design_table.h"
#include "main/designs/connecting/designs.h"
#include "main/kit/look.h"

namespace Pylonar::Designs {

namespace {
constexpr uint32_t White = 0xFFFFFFFFu;

// x is a fraction of the width and y a distance from the top, so on a wider window the stars
// spread sideways but keep their height. At width 900 the first one is at (108, 40).
struct Star {
  double x, y, opacity;
};
constexpr Star Stars[] = {{0.12, 40, 0.5}, {0.3, 18, 0.35}, {0.55, 52, 0.4}, {0.7, 30, 0.3},
                          {0.08, 110, 0.3}, {0.46, 96, 0.25}, {0.86, 120, 0.3}};

AnimalBackdrop::UpperLayers& Upper() {
  // A local static is built at first use, so layers can be lent at any point of the start-up.
  // Until then its functions are empty, and callers test them before the call.
  static AnimalBackdrop::UpperLayers layers;
  return layers;
}

bool IsAnimal(const std::string& d) {
  return d == AnimalArt::Cat || d == AnimalArt::Dog || d == AnimalArt::Space || d == AnimalArt::Butterfly;
}

void Dot(Canvas& c, QPointF centre, double r, uint32_t colour, double opacity) {
  c.Disc(centre, r, Brush::Solid(colour, opacity));
}

// A disc less another one, filled.
void Crescent(Canvas& c, QPointF a, double ra, QPointF b, double rb, uint32_t colour, double opacity) {
  QPainterPath outer, inner;
  outer.addEllipse(a, ra, ra);
  inner.addEllipse(b, rb, rb);
  const Brush fill = Brush::Solid(colour, opacity);
  c.Path(outer.subtracted(inner), &fill);
}

void ShootingStar(Canvas& c, QPointF from, QPointF to, double width, uint32_t colour, int alpha) {
  // The trail fades in towards its head.
  const uint32_t rgb = colour & 0x00FFFFFFu;
  QPainterPath line(from);
  line.lineTo(to);
  // alpha must be 0 to 255 to fit the top byte: 210 with white gives 0xD2FFFFFF.
  Brush fade = Brush::LinearAt(from, to, {{0, rgb}, {1, rgb | (static_cast<uint32_t>(alpha) << 24)}});
  // The line is turned into the outline of its stroke, so that it can be filled with the gradient
  // brush as a path.
  QPainterPath band = QPainterPathStroker(QPen(QBrush(), width, Qt::SolidLine, Qt::RoundCap)).createStroke(line);
  c.Path(band, &fade);
}

// The wash and the seasonal backdrops, the colour designs' motifs, then the dispatcher's
// backdrop of the design.
void PaintLayers(QPainter& p, QSizeF size, const std::string& design, bool light) {
  if (Upper().paint) Upper().paint(p, size, design, light);
  PainterCanvas c(p);
  MotifArt::DrawBackdrop(c, size, design, light);
  StyleArt::DrawBackdrop(c, size, design, light);
}
}  // namespace

// Replaces all three functions at once; an empty value takes the lent layers away again.
void AnimalBackdrop::SetUpperLayers(UpperLayers layers) { Upper() = std::move(layers); }

void AnimalBackdrop::PaintUpperMini(QPainter& p, QSizeF size, const std::string& design, bool light) {
  if (Upper().mini) Upper().mini(p, size, design, light);
}

bool AnimalBackdrop::WantedFor(const std::string& d, bool light) {
  // These designs count in both looks, even the cat in the light look, where DrawExtras adds
  // nothing. Only the lent layers are asked about the look.
  if (IsAnimal(d) || d == UI::Designs::Sprite || StyleArt::Knows(d)) return true;
  return Upper().covers && Upper().covers(d, light);
}

bool AnimalBackdrop::Wanted() {
  auto look = UI::Look::Current();
  return WantedFor(look->Design(), look->IsLight());
}

void AnimalBackdrop::DrawExtras(Canvas& c, QSizeF size, const std::string& d, bool light) {
  const double w = size.width(), h = size.height();
  // The generator is local and starts from the same seed on each call; one kept between calls
  // would make the stars jump at each repaint.
  SeededRandom rng(7);
  auto next = [&rng] { return rng.NextDouble(); };
  if (d == AnimalArt::Space && light) {
    for (int i = 0; i < 40; ++i) {
      // Each mote takes its draws in the order radius, opacity, x, y. Swapping or adding a draw
      // moves the motes that follow.
      const double r = 0.7 + 0.9 * next(), o = 0.25 + 0.45 * next();
      // Light motes keep to the top 260 units, or to the whole height when that is less.
      const double x = w * next(), y = std::min(h, 260.0) * next();
      Dot(c, {x, y}, r, SpaceMote, o);
    }
  } else if (d == AnimalArt::Space) {
    for (int i = 0; i < 160; ++i) {
      const double r = 0.6 + 0.9 * next(), o = 0.2 + 0.6 * next();
      const double x = w * next(), y = h * next();
      Dot(c, {x, y}, r, White, o);
    }
    ShootingStar(c, {0.18 * w, 150}, {0.18 * w + 110, 104}, 1.6, White, 210);
  } else if (d == AnimalArt::Dog) {
    for (int i = 0; i < 8; ++i) {
      // The prints climb to the right and step 10 to either side in turn: i = 0 is at (36, h -
      // 52), i = 1 at (108, h - 82) and i = 7 at (420, h - 262).
      const double x = 46 + 52 * i + (i % 2 == 0 ? -10 : 10), y = h - 52 - 30 * i;
      AnimalArt::DrawPaw(c, {x, y}, 20, light ? PawLight : PawDark, 40, light ? 0.16 : 0.12);
    }
  } else if (d == AnimalArt::Cat && !light) {
    for (const Star& s : Stars) Dot(c, {w * s.x, s.y}, 1.1, White, s.opacity);
    // The disc cut out lies 8 to the right and 4.2 higher, which leaves the sickle on the lower
    // left. It is placed from the right edge and so moves with the width.
    Crescent(c, {w - 96, 64}, 19, {w - 88, 59.8}, 17.5, Moon, 0.8);
  } else if (d == AnimalArt::Butterfly) {
    for (const Star& s : Stars) Dot(c, {w * s.x, s.y + 20}, 1.5, light ? DotLight : DotDark, s.opacity);
    AnimalArt::DrawButterfly(c, {w - 150, 88}, 22, AnimalArt::WingsB(), 1, 20, 0.55);
  }
}

void AnimalBackdrop::DrawMiniExtras(Canvas& c, QSizeF size, const std::string& d, bool light) {
  const double w = size.width(), h = size.height();
  const uint32_t star = light ? SpaceMote : White;
  // Here heights count upwards from the bottom edge, unlike in DrawExtras, so the figures stay at
  // the foot of the tile whatever its height.
  auto dot = [&](double fraction, double rise, uint32_t colour, double r, double o) {
    Dot(c, {w * fraction, h - rise}, r, colour, o);
  };
  if (d == AnimalArt::Dog) {
    for (QPointF at : {QPointF(0.36 * w, h - 9), QPointF(0.48 * w, h - 17), QPointF(0.6 * w, h - 9)})
      AnimalArt::DrawPaw(c, at, 8, light ? PawLight : PawDark, 40, 0.55);
  } else if (d == AnimalArt::Cat) {
    dot(0.36, 9, star, 0.8, 0.6);
    dot(0.42, 18, star, 0.8, 0.6);
    dot(0.64, 8, star, 0.8, 0.6);
    Crescent(c, {0.53 * w, h - 14}, 6, {0.53 * w + 2.5, h - 15.3}, 5.5, light ? MoonLight : Moon, 0.9);
  } else if (d == AnimalArt::Butterfly) {
    const uint32_t colour = light ? DotLight : DotDark;
    dot(0.36, 8, colour, 1, 0.6);
    dot(0.64, 18, colour, 1, 0.6);
    dot(0.4, 20, colour, 1, 0.6);
    AnimalArt::DrawButterfly(c, {0.52 * w, h - 13}, 15, AnimalArt::WingsB(), 1, 20, 0.9);
  } else if (d == AnimalArt::Space) {
    SeededRandom rng(3);
    for (int i = 0; i < 14; ++i) {
      // For draws from 0 to 1 the stars stay between 32 % and 70 % of the width and 4 to 26 above
      // the bottom.
      const double fraction = 0.32 + 0.38 * rng.NextDouble(), rise = 4 + 22 * rng.NextDouble();
      const double r = 0.5 + 0.5 * rng.NextDouble(), o = 0.35 + 0.5 * rng.NextDouble();
      dot(fraction, rise, star, r, o);
    }
    ShootingStar(c, {0.38 * w, h - 6}, {0.62 * w, h - 19}, 1.2, star, 217);
  }
}

AnimalBackdrop::AnimalBackdrop(QWidget* parent) : QWidget(parent) {
  setObjectName("animalBackdrop");
  // Clicks pass through to whatever lies beneath this widget.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  SkyWeatherArt::Animate(this);
}

void AnimalBackdrop::Repaint() {
  // The other designs' pictures don't follow the clock, so the timer causes no repaint for them.
  if (UI::Look::Current()->Design() == DesignTable::Sky) update();
}

void AnimalBackdrop::showEvent(QShowEvent*) { timer_.Start(RepaintMs, RepaintMs, [this] { Repaint(); }); }
void AnimalBackdrop::hideEvent(QHideEvent*) { timer_.Stop(); }

void AnimalBackdrop::paintEvent(QPaintEvent*) {
  // Tested before the painter is made, so a narrower widget paints none of the layers.
  if (width() < 10) return;
  auto look = UI::Look::Current();
  QPainter p(this);
  p.setClipRect(rect());
  PaintLayers(p, size(), look->Design(), look->IsLight());
}

}  // namespace Pylonar::Designs
