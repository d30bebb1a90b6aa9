/*
 * Draws a television set with colour bars, noise or a prompt on its screen, and builds the
 * backdrop, the connect scene, the step digits and the lamp in the same palette. The drawing
 * functions keep no state: whatever moves is worked out from the time passed in, so the caller has
 * to repaint with a new time to animate it. DrawTv is the core that the miniature, the connect
 * scene and the title mark place at their own size.
 */
#include "main/designs/art/crt_art.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/seeded_random.h"
#include "main/designs/art/style_lines.h"
#include "main/kit/look.h"

namespace Pylonar::Designs {

namespace {
constexpr uint32_t White = 0xFFFFFFFFu, Black = 0xFF000000u;

QPainterPath RoundedRect(const QRectF& r, double radius) {
  QPainterPath p;
  p.addRoundedRect(r, radius, radius);
  return p;
}

QPainterPath PlainRect(const QRectF& r) {
  QPainterPath p;
  p.addRect(r);
  return p;
}
}  // namespace

// The seed steps 14 times a second, so the noise holds still in between: 0.5 s gives 7. The checks
// come first because converting NaN or an out-of-range double to an integer is undefined.
int32_t CrtArt::NoiseSeed(double t) {
  double v = t * 14;
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Steps count from 0 and show as the digits 1, 2 and 3 on a seven-segment display; anything below
// or above gets the nearest of them.
const char* CrtArt::Segments(int step) {
  if (step <= 0) return "bc";
  if (step == 1) return "abged";
  return "abgcd";
}

// A chevron and an underscore as two open strokes around c, 0.84 k wide and 0.6 k high.
QPainterPath CrtArt::PromptGeometry(QPointF c, double k) {
  const double x = c.x(), y = c.y();
  QPainterPath p({x - 0.42 * k, y - 0.3 * k});
  p.lineTo(x - 0.06 * k, y);
  p.lineTo(x - 0.42 * k, y + 0.3 * k);
  p.moveTo(x + 0.04 * k, y + 0.3 * k);
  p.lineTo(x + 0.42 * k, y + 0.3 * k);
  return p;
}

// The origin is the top left corner, s the width and 0.86 s the height including the legs, so a
// set of 80 is 68.8 high. Power below 1 shows the screen partly switched on.
void CrtArt::DrawTv(Canvas& c, QPointF origin, double s, Screen mode, bool light, double time, double power) {
  const double x0 = origin.x(), y0 = origin.y(), t = 0.86 * s;
  const uint32_t body = light ? BodyLight : BodyDark;
  const Pen leg = Pen::Of(body, 0.035 * s);
  // The legs start at 0.9 t and are drawn first, so the body, which ends at 0.92 t, covers their
  // tops.
  c.Line({x0 + 0.2 * s, y0 + 0.9 * t}, {x0 + 0.14 * s, y0 + t}, leg);
  c.Line({x0 + 0.8 * s, y0 + 0.9 * t}, {x0 + 0.86 * s, y0 + t}, leg);
  c.Fill({x0, y0, s, 0.92 * t}, Brush::Solid(body), 0.08 * s);

  const double sx = x0 + 0.1 * s, sy = y0 + 0.1 * t, sw = 0.66 * s, sh = 0.62 * t;
  c.Fill({sx - 0.03 * s, sy - 0.03 * s, sw + 0.06 * s, sh + 0.06 * s}, Brush::Solid(Bezel), 0.06 * s);
  {
    Pushed screen(c);
    screen.Clip(RoundedRect({sx, sy, sw, sh}, 0.05 * s));
    // The picture opens from the middle line to the full height as power goes from 0.35 to 1.
    const double oh = power >= 1 ? sh : StyleLines::SmoothStep(power, 0.35, 1) * sh;
    const double cy = sy + sh / 2;
    // Filled before the opening's clip, so this colour shows above and below a partly opened
    // picture.
    c.Fill({sx, sy, sw, sh}, Brush::Solid(ScreenColour));
    {
      Pushed opening(c);
      opening.Clip(PlainRect({sx, cy - oh / 2, sw, std::max(oh, 0.0)}));
      switch (mode) {
        case Screen::Bars:
          // Each bar is 0.6 wider than its share to hide the seams; the clip cuts off the last
          // one's excess.
          for (int i = 0; i < 7; ++i)
            c.Fill({sx + i * sw / 7, sy, sw / 7 + 0.6, 0.7 * sh}, Brush::Solid(BarColours[size_t(i)]));
          c.Fill({sx, sy + 0.7 * sh, sw, 0.3 * sh}, Brush::Solid(Bezel));
          break;
        case Screen::Noise: {
          c.Fill({sx, sy, sw, sh}, Brush::Solid(NoiseBack));
          SeededRandom rnd(NoiseSeed(time));
          // Specks grow with the set, 1.76 at a width of 80, but stay at 1.2 below a width of
          // about 55.
          const double d = std::max(1.2, 0.022 * s);
          const uint32_t palette[3] = {White, Noise1, Noise2};
          for (int i = 0; i < 150; ++i) {
            // The order of draws, colour then x then y, is part of the pattern a seed gives. The
            // minimum keeps the index inside the palette.
            int k = std::min(2, int(rnd.NextDouble() * 3));
            double u1 = rnd.NextDouble(), u2 = rnd.NextDouble();
            c.Fill({sx + u1 * (sw - d), sy + u2 * (sh - 0.7 * d), d, 0.7 * d}, Brush::Solid(palette[k]));
          }
          break;
        }
        case Screen::Prompt: {
          c.Fill({sx, sy, sw, sh}, Brush::Solid(PromptBack));
          Pen pen = Pen::Of(Phosphor, 0.07 * sh, Pen::Cap::Round);
          pen.join = Pen::Join::Round;
          c.Path(PromptGeometry({sx + 0.3 * sw, cy}, 0.42 * sh), nullptr, &pen);
          // The cursor blinks with a period of about 1.05 s, visible for half of it.
          if (std::sin(6 * time) > 0) c.Fill({sx + 0.52 * sw, sy + 0.58 * sh, 0.12 * sw, 0.08 * sh}, Brush::Solid(Phosphor));
          break;
        }
      }
    }
    // A bright line spreads from the centre early on and fades as the picture opens. It is drawn
    // outside the opening's clip, which would hide it while the opening has no height.
    if (power < 1) {
      const double a = StyleLines::SmoothStep(power, 0, 0.35), b = StyleLines::SmoothStep(power, 0.4, 0.7);
      const double alpha = (1 - b) * a, w = StyleLines::SmoothStep(power, 0, 0.3);
      if (alpha > 0) c.Fill({sx + (0.5 - 0.5 * w) * sw, cy - 0.8, w * sw, 1.6}, Brush::Solid(White, alpha));
    }
    // Scan lines cover all modes, about 26 of them on a large screen. On a set of 80 the minimum
    // spacing of 2 applies and gives 22.
    const double step = std::max(2.0, sh / 26);
    for (double y = sy; y < sy + sh; y += step) c.Fill({sx, y, sw, 0.3 * step}, Brush::Solid(Black, 0.25));
  }
  const uint32_t knob = light ? KnobLight : KnobDark;
  c.Disc({x0 + 0.87 * s, y0 + 0.22 * t}, 0.045 * s, Brush::Solid(knob));
  c.Disc({x0 + 0.87 * s, y0 + 0.42 * t}, 0.045 * s, Brush::Solid(knob));
  c.Disc({x0 + 0.87 * s, y0 + 0.72 * t}, 0.05 * s, Brush::Solid(Phosphor, 0.3));
  c.Disc({x0 + 0.87 * s, y0 + 0.72 * t}, 0.022 * s, Brush::Solid(Phosphor));
}

void CrtArt::DrawBackdrop(Canvas& c, QSizeF size, bool light) {
  const double w = size.width(), h = size.height();
  if (light) {
    for (double x = 0; x < w; x += 5) c.Fill({x, 0, 1, h}, Brush::Solid(Black, 0.025));
    return;
  }
  for (double y = 0; y < h; y += 3) c.Fill({0, y, w, 1}, Brush::Solid(Phosphor, 0.035));
  // Clear out to 0.6 of the radius, which is 0.45 of the picture's size, then darkening outwards.
  Brush vignette = Brush::Radial({{0.6, 0x00FFFFFFu}, {1, 0x78000000u}});
  vignette.centre = vignette.origin = {0.5, 0.45};
  vignette.radius = 0.75;
  c.Fill({0, 0, w, h}, vignette);
}

void CrtArt::DrawMini(Canvas& c, QSizeF size, bool light) {
  const double side = 0.58 * size.height();
  // Centred, with the feet 4 above the bottom: at a height of 100 the set is 58 wide and starts at
  // 46.12.
  DrawTv(c, {0.5 * size.width() - 0.5 * side, size.height() - 0.86 * side - 4}, side, Screen::Bars, light, 0, 1);
}

void CrtArt::DrawConnectScene(Canvas& c, double time, bool terminal) {
  const double cycle = std::fmod(time, 3.6);
  // A top of 49.18 puts the middle of the 68.8 high set at 83.58, level with the arrow.
  DrawTv(c, {16, 49.18}, 80, Screen::Noise, false, time, 1);
  // Swings between 0.1 and 1, so the arrow never vanishes.
  const double pulse = 0.55 + 0.45 * std::sin(5 * time);
  c.Disc({110, 83.58}, 10, Brush::Solid(Phosphor, 0.15 * pulse));
  c.Polygon({{105, 76.58}, {117, 83.58}, {105, 90.58}}, Brush::Solid(Phosphor, pulse));
  // The right set shows noise in the first second and the last quarter of each 3.6 s cycle. The
  // added 0.37 s shifts its seed by about 5, so the two screens differ. In between it switches on
  // over half a second: 1.25 s into the cycle gives a power of 0.5.
  if (cycle < 1 || cycle > 3.35) DrawTv(c, {124, 49.18}, 80, Screen::Noise, false, time + 0.37, 1);
  else
    DrawTv(c, {124, 49.18}, 80, terminal ? Screen::Prompt : Screen::Bars, false, time,
           std::clamp((cycle - 1) * 2, 0.0, 1.0));
}

void CrtArt::DrawStepMark(Canvas& c, QPointF centre, int step, int current, double time) {
  const double x = centre.x(), y = centre.y();
  // Later steps are muted, finished ones steady, and the current one pulses between half and full
  // strength over a soft glow.
  const uint32_t colour = step > current ? Pending : Phosphor;
  double f = 1;
  if (step == current) {
    f = 0.75 + 0.25 * std::sin(4 * time);
    c.Fill({x - 11, y - 9, 22, 18}, Brush::Solid(colour, 0.18 * f), 5);
  }
  const Pen frame = Pen::Of(colour, 1.3, Pen::Cap::Flat, f);
  c.Rect({x - 9, y - 7, 18, 14}, 3.5, nullptr, &frame);
  // Half the digit's width and half its height: it is about 4.7 by 8.5 inside the 18 by 14 frame.
  const double a = 0.55 * 4.25, v = 4.25;
  const Pen seg = Pen::Of(colour, 1.4, Pen::Cap::Round, f);
  for (const char* p = Segments(step); *p; ++p) {
    switch (*p) {
      case 'a': c.Line({x - a, y - v}, {x + a, y - v}, seg); break;
      case 'b': c.Line({x + a, y - v}, {x + a, y}, seg); break;
      case 'c': c.Line({x + a, y}, {x + a, y + v}, seg); break;
      case 'd': c.Line({x - a, y + v}, {x + a, y + v}, seg); break;
      case 'e': c.Line({x - a, y}, {x - a, y + v}, seg); break;
      case 'f': c.Line({x - a, y - v}, {x - a, y}, seg); break;
      case 'g': c.Line({x - a, y}, {x + a, y}, seg); break;
      default: break;
    }
  }
}

void CrtArt::DrawLamp(Canvas& c, QPointF centre, double s) {
  // At s = 20 the lamp's radius is about 4.6 and its halo's 8.7, which fits a square of that side.
  const double u = s * 5.5 / 24, x = centre.x(), y = centre.y();
  c.Disc(centre, 1.9 * u, Brush::Solid(Phosphor, 0.18));
  const Brush body = Brush::Solid(Phosphor);
  const Pen rim = Pen::Of(White, 0.8 * s / 24, Pen::Cap::Flat, 0.5);
  c.Ellipse({x - u, y - u, 2 * u, 2 * u}, &body, &rim);
  const double r = 1.6 * s / 24;
  c.Disc({x - r, y - 1.8 * s / 24}, r, Brush::Solid(White, 0.7));
}

std::vector<QWidget*> CrtArt::TitleMarks() {
  auto* lamp = new Drawn({20, 20}, [](Canvas& c, QRectF) { DrawLamp(c, {10, 10}, 20); });
  const bool light = UI::Look::Current()->IsLight();
  // The look is captured when the mark is built, so a change between light and dark needs new
  // marks. The 68.8 high set fits into the 70 given.
  auto* tv = new Drawn({80, 70}, [light](Canvas& c, QRectF) { DrawTv(c, {0, 0}, 80, Screen::Bars, light, 0, 1); });
  return {Drawn::Margined(lamp, {10, 0, 0, 10}), Drawn::Margined(tv, {16, 0, 0, 0})};
}

}  // namespace Pylonar::Designs
