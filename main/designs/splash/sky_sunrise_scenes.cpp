/*
 * Paints two animated splash scenes as functions of time: a city sky that opens at night, turns to
 * a given hour and shows the weather, and a sun rising over a sea. No state is kept between
 * frames; stars, buildings, windows and drops come from generators restarted with fixed seeds in
 * every call, so their layout repeats from frame to frame. DrawSkyScene paints from back to front
 * and ends by handing its rectangle to DrawSkyWeather, which builds its clouds with DrawSkyCloud.
 * DrawSunriseScene stands alone.
 */
#include <algorithm>
#include <cmath>

#include "main/designs/art/seeded_random.h"
#include "main/designs/art/sky_model.h"
#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/state_scenes.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;
using Designs::Pushed;
using Designs::SeededRandom;
using Designs::SkyModel;
using Weather::Wx;

namespace {
constexpr const char* SkyCloudBody = "#E4ECF7";
constexpr const char* SkyWindow = "#FFD88A";
// Light and dark looks of the weather layer.
constexpr const char* HighlightFrom[2] = {"#C9D3E6", "#FFFFFF"};
// Index 0 is the dark look and 1 the light one. The From colours apply at weather strength 0 and
// the To colours at strength 1.
constexpr const char* HighlightTo[2] = {"#7D8799", "#B7BEC9"};
constexpr const char* BodyFrom[2] = {"#9FAAC0", "#E6ECF5"};
constexpr const char* BodyTo[2] = {"#4F5868", "#8D96A4"};
constexpr const char* Mist[2] = {"#A8B2C2", "#E9EEF4"};
constexpr const char* Rain[2] = {"#9DB8E0", "#5A7FB5"};

constexpr const char* SunriseStop1 = "#FFB36B";
constexpr const char* SunriseStop2 = "#FF8A65";
constexpr const char* SunriseStop3 = "#FF6F91";
constexpr const char* SunriseRay = "#FFD27A";
constexpr const char* SunTop = "#FFE28A";
constexpr const char* SunBottom = "#FF9A3C";
constexpr const char* Shimmer = "#FFE0A0";
constexpr const char* Horizon = "#FFC38A";
constexpr const char* Streak[2] = {"#7A5A8C", "#FFFFFF"};
constexpr const char* SunriseSparkle = "#FFFFFF";
constexpr const char* Birds[2] = {"#F3E6FF", "#4A3550"};
constexpr uint32_t TransparentViolet = 0x008B5CF6u;

uint32_t Colour(const char* text, double a) { return WithAlpha(ParseColor(text), a); }
}  // namespace

// A cloud is five overlapping discs on a flat strip, with x at its centre and size close to its
// width. Smaller, raised highlight discs go over the body discs, which leaves the body colour
// visible as a shaded underside.
void DrawSkyCloud(Canvas& c, double x, double y, double size, uint32_t highlight, uint32_t body, double alpha,
                  int variant) {
  if (alpha <= 0.01) return;
  // Maps the variant to one of seven steps from -0.5 to 0.5; adding 7 before the second remainder
  // keeps negative variants in range. Variant 68 gives 1972 % 7 = 5, so 5 / 6 - 0.5 = 0.33.
  const double v = ((29 * variant) % 7 + 7) % 7 / 6.0 - 0.5;
  static constexpr double dx[5] = {-0.38, -0.2, 0, 0.19, 0.36}, q[5] = {0.15, 0.22, 0.27, 0.21, 0.14};
  const Brush bodyBrush = Brush::Solid(WithAlpha(body, alpha)), lit = Brush::Solid(WithAlpha(highlight, alpha));
  for (int pass = 0; pass < 2; ++pass)
    for (int j = 0; j < 5; ++j) {
      const double l = size * q[j] * (1 + 0.12 * v * (j % 2 ? -1 : 1));
      const double cy = y - 0.7 * l + (pass == 0 ? 0.18 * l : -0.06 * l);
      c.Disc({x + size * dx[j], cy}, pass == 0 ? l : 0.9 * l, pass == 0 ? bodyBrush : lit);
    }
  c.Fill(QRectF(x - 0.46 * size, y - 0.1 * size, 0.92 * size, 0.1 * size), bodyBrush);
}

// One drop per 1200 square units at full intensity and 35 percent of that at none. A 100 by 100
// area at intensity 0 works out at 2.9 and is raised to 12.
int PrecipitationCount(const QRectF& r, double intensity) {
  return std::clamp(SaturatingInt(r.width() * r.height() / 1200 * (0.65 * intensity + 0.35)), 12, 280);
}

// Here e fades the whole layer and t moves it. Scattered clouds and full cloud rows exclude each
// other by strength, and drops fall in front of both.
void DrawSkyWeather(Canvas& c, const QRectF& r, const std::optional<Wx>& w, bool light, double e, double t) {
  if (!w || e <= 0.01) return;
  const int look = light ? 1 : 0;
  const double s = w->Strength();
  const uint32_t highlight = SkyModel::Blend(ParseColor(HighlightFrom[look]), ParseColor(HighlightTo[look]), s);
  const uint32_t body = SkyModel::Blend(ParseColor(BodyFrom[look]), ParseColor(BodyTo[look]), s);
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  if (s < SkyModel::Overcast && (w->Condition == Wx::Partly || w->Condition == Wx::Cloudy)) {
    static constexpr double o[3] = {0.45, 0.72, 0.97};
    // Each cloud drifts right by 4 units a second and wraps once its centre is a full cloud size
    // past the right edge, when it is already out of the rectangle.
    for (int j = 0; j < 3; ++j)
      DrawSkyCloud(c, X + std::fmod(W * o[j] + 4 * t, W + 78), Y + H * (0.2 + 0.08 * (j % 2)), 78, highlight, body,
                   (0.4 * w->LevelA + 0.6) * e, j);
  }
  if (s >= SkyModel::Overcast) {
    const double a = e * std::clamp(0.45 * (s - 0.45) / 0.55 + 0.55, 0.0, 1.0);
    const bool tall = H > 260;
    const double u = tall ? 1.35 : 1;
    const int rows = tall ? 3 : 2, n = rows - 1;
    for (int j = 0; j < rows; ++j) {
      const double size = (j == n ? 118 : 92 + 10 * j) * u, gap = 0.78 * size;
      const double rowAlpha = (1 - 0.15 * (n - j) / n) * a;
      // The drift is taken modulo the gap, so a row needs no extra clouds however long the scene
      // runs. Each row starts half a gap further along than the one above.
      double x = std::fmod(t * (3.0 * j / n + 3), gap) + X - size + j * gap * 0.5;
      for (int k = 3 * j; x < X + W + size; x += gap, ++k) {
        const double y = Y + std::min(H * (0.2 + 0.12 * j), u * (24 * j + 34)) + ((37 * k % 5) * 0.25 - 0.5) * 6;
        DrawSkyCloud(c, x, y, ((53 * k % 7) / 6.0 * 0.3 + 0.85) * size, highlight, body, rowAlpha, k);
      }
    }
  }
  if (w->Condition == Wx::Fog) {
    const uint32_t mist = ParseColor(Mist[look]);
    for (int j = 0; j < 3; ++j) {
      const double yb = 3 * std::sin(0.6 * t + j) + Y + H * (0.45 + 0.17 * j) - 12;
      Brush band = Brush::LinearAt({X, yb - 0.5}, {X, yb + 24.5},
                                   {{0, WithAlpha(mist, 0)}, {0.5, WithAlpha(mist, 0.32 * e)}, {1, WithAlpha(mist, 0)}});
      c.Fill(QRectF(X, yb, W, 24), band);
    }
    // Fog ends the layer here, so it shows no drops even when the reading has an intensity.
    return;
  }
  if (!w->AnyGroup()) return;
  SeededRandom g(23);
  const int count = PrecipitationCount(r, w->LevelB);
  const Pen rain = Pen::Of(WithAlpha(ParseColor(Rain[look]), e * (0.3 * w->LevelB + 0.35)), 1.1, Pen::Cap::Round);
  const Brush flake = Brush::Solid(WithAlpha(White, 0.85 * e));
  for (int j = 0; j < count; ++j) {
    const bool snow = w->Condition == Wx::Snow || (w->Condition == Wx::Sleet && j % 2 == 0);
    // The number and order of draws matter: three per drop, and a fourth for a snowflake's radius.
    // One more or fewer would move every drop after it.
    const double a = g.NextDouble(), b = g.NextDouble(), f = 0.4 * g.NextDouble() + 0.8;
    if (snow) {
      const double y = Y + std::fmod(b * H + f * 22 * t, H), x = X + W * a + 5 * std::sin(j + 1.3 * t);
      c.Disc({x, y}, 1.1 * g.NextDouble() + 1.1, flake);
    } else {
      // A drop restarts 14 units above the top, and being 10 tall it is out of sight at the jump.
      const double y0 = Y + std::fmod(b * (H + 14) + f * 220 * t, H + 14) - 14;
      // While falling, a drop shifts right by 4 percent of the width. Adding 1 keeps the remainder
      // positive when y0 is above the top and a is near 0.
      const double x = X + W * std::fmod(a + (y0 - Y) / H * 0.04 + 1, 1.0);
      c.Line({x, y0}, {x - 2.2, y0 + 10}, rain);
    }
  }
  if (w->Condition == Wx::Storm && t > 0) {
    // A flash starts every 23 seconds and fades within 0.012 of the cycle, or 0.276 seconds; at t
    // = 0.1 it is at 0.64. A negative t would push it above 1, which the condition on t prevents.
    const double F = std::fmod(t, 23) / 23, flash = F < 0.012 ? 1 - F / 0.012 : 0;
    if (flash > 0) c.Fill(r, Brush::Solid(WithAlpha(White, 0.35 * flash * e)));
  }
}

// The unnamed parameter is ignored. The sun or moon is painted before the buildings so that it
// rises from behind them, and the weather goes over everything. From t = 1.6 on nothing is painted
// at all.
void DrawSkyScene(Canvas& c, const QRectF& r, double t, double, double cy, bool light, const SkyShot& shot) {
  const double E = 1 - SmoothStep(t, 1.3, 1.6);
  if (E <= 0) return;
  const SkyModel::Sky night = SkyModel::SkyAt(1.0, light);
  const SkyModel::Sky now = SkyModel::Apply(SkyModel::SkyAt(shot.hour, light), shot.weather, light);
  // The turn from night to the requested hour: k is 0 until 0.5 and 1 from 1.1 on.
  const double k = EaseOutCubic(Ramp(t, 0.5, 1.1));
  const uint32_t top = SkyModel::Blend(night.Top, now.Top, k), bottom = SkyModel::Blend(night.Bottom, now.Bottom, k),
                 ground = SkyModel::Blend(night.Skyline, now.Skyline, k);
  const double J = night.Stars + (now.Stars - night.Stars) * k, C = k * now.Clouds;
  // Windows first come on for the opening night, then that share fades as k grows and the
  // requested hour's own level takes over.
  const double L = std::max(k * now.Lights, (1 - k) * Ramp(t, 0.05, 0.5));
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  c.Fill(r, Brush::Vertical({{0, WithAlpha(top, E)}, {1, WithAlpha(bottom, E)}}));

  if (J > 0.01) {
    SeededRandom g(7);
    for (int i = 0; i < 70; ++i) {
      const double x = X + W * g.NextDouble(), y = Y + 0.6 * H * g.NextDouble(), rho = 0.8 * g.NextDouble() + 0.6;
      c.Disc({x, y}, rho, Brush::Solid(WithAlpha(White, (0.5 * g.NextDouble() + 0.3) * J * E)));
    }
  }
  if (C > 0.01) DrawSkyCloud(c, X + 0.22 * W, Y + 0.2 * H + 8, 68, White, ParseColor(SkyCloudBody), 0.85 * C * E, 68);

  const double p = std::clamp(now.Progress, 0.08, 0.92);
  const double sx = X + W * (0.8 * p + 0.1), rise = EaseOutCubic(Ramp(t, 0.45, 1.1));
  // Starts 30 below the bottom edge, which hides the disc of radius 15, and ends 56 above cy.
  const double sy = (Y + H + 30) + ((cy - 56) - (Y + H + 30)) * rise;
  const double V = Ramp(t, 0.4, 0.6) * E * (1 - 0.85 * now.Dim * k);
  if (V > 0.01) {
    const uint32_t orb = now.Orb | 0xFF000000u;
    SoftGlow(c, sx, sy, 40, orb, SaturatingInt(110 * V));
    c.Disc({sx, sy}, 15, Brush::Solid(WithAlpha(orb, V)));
    if (now.Night) c.Disc({sx + 6.3, sy - 4.5}, 13.2, Brush::Solid(WithAlpha(top, V)));
  }

  SeededRandom g(11);
  const Brush groundBrush = Brush::Solid(WithAlpha(ground, E));
  const uint32_t window = ParseColor(SkyWindow);
  const double base = Y + H;
  for (double x = X; x < X + W;) {
    const double w = NextBelow(g, 19) + 26, h = NextBelow(g, 29) + 18;
    c.Fill(QRectF(x, base - h, w, h + 1), groundBrush);
    if (g.NextDouble() < 0.5) c.Polygon({{x - 2, base - h}, {x + w / 2, base - h - 12}, {x + w + 2, base - h}}, groundBrush);
    for (double wy = base - h + 6; wy < base - 6; wy += 10)
      for (double wx = x + 5; wx < x + w - 6; wx += 9) {
        // Both numbers are taken for every window, so the later buildings do not depend on which
        // windows are lit.
        const double a = g.NextDouble(), b = g.NextDouble();
        if (a >= 0.38) continue;
        // Windows come on one by one as L rises. With b = 0.5 a window starts at L = 0.45 and is
        // fully lit at about 0.62.
        const double lit = std::clamp((L - 0.9 * b) * 6, 0.0, 1.0);
        if (lit > 0) c.Fill(QRectF(wx, wy, 4, 5), Brush::Solid(WithAlpha(window, lit * E)));
      }
    x += w + 1 + NextBelow(g, 5);
  }
  DrawSkyWeather(c, r, shot.weather, light, E * k, t);
}

// The horizon lies at 80 percent of the height, with sky above and sea below. Streaks, sparkle and
// birds are gone by 1.5, while rays and shimmer keep moving as long as t grows.
void DrawSunriseScene(Canvas& c, const QRectF& r, double t, bool light, uint32_t sea) {
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  const double f = EaseOutBack(Ramp(t, 0, 1), 1.2), hy = Y + 0.8 * H, m = light ? 1.0 : 1.25;
  const QRectF sky(X, Y, W, hy - Y);
  c.Fill(sky, Brush::Vertical({{0, TransparentViolet},
                               {0.35, Colour(SunriseStop1, 0.12 * m * f)},
                               {0.72, Colour(SunriseStop2, 0.24 * m * f)},
                               {1, Colour(SunriseStop3, 0.36 * m * f)}}));
  // The centre moves from one radius below the horizon, where the sun is hidden, to half a radius
  // above it.
  const double sx = X + 0.8 * W, A = 0.1 * W, sy = hy + A - 1.5 * A * f;
  const uint32_t ray = ParseColor(SunriseRay);
  {
    // The clip cuts the sun and its rays at the horizon, and ends with this block so that the sea
    // can be painted below.
    Pushed clipped(c);
    QPainterPath clip;
    clip.addRect(sky);
    clipped.Clip(clip);
    Brush glow = Brush::Radial({{0, WithAlpha(ray, 0.4 * f)}, {1, WithAlpha(ray, 0)}});
    glow.absolute = true;
    glow.centre = glow.origin = QPointF(sx, sy);
    glow.radius = 3.6 * A;
    for (int k = 0; k < 12; ++k) {
      const double a = (30 * k + 14 * t) * Pi / 180, half = 4 * Pi / 180;
      c.Polygon({{sx, sy},
                 {sx + 3.6 * A * std::cos(a - half), sy + 3.6 * A * std::sin(a - half)},
                 {sx + 3.6 * A * std::cos(a + half), sy + 3.6 * A * std::sin(a + half)}},
                glow);
    }
    SoftGlow(c, sx, sy, 2.6 * A, ray, 120);
    const Brush disc = Brush::Vertical({{0, ParseColor(SunTop)}, {1, ParseColor(SunBottom)}});
    c.Ellipse(QRectF(sx - A, sy - A, 2 * A, 2 * A), &disc);
  }
  c.Fill(QRectF(X, hy, W, Y + H - hy), Brush::Solid(sea));
  for (int j = 0; j < 6; ++j) {
    const double y = hy + 5 * (j + 1);
    const double hw = (0.3 * std::sin(1.3 * j + 6 * t) + 0.7) * (1.1 - 0.13 * j) * A;
    c.Line({sx - hw, y}, {sx + hw, y}, Pen::Of(Colour(Shimmer, f * (0.55 - 0.07 * j)), 1.8, Pen::Cap::Round));
  }
  c.Line({X, hy}, {X + W, hy}, Pen::Of(Colour(Horizon, 0.7 * f), 1.2));

  static constexpr struct {
    double y, x;
    bool near;
  } streaks[] = {{0.18, 0.9, false}, {0.27, 0.6, false}, {0.46, 0.5, true}, {0.58, 0.75, true}};
  const uint32_t streak = ParseColor(Streak[light ? 1 : 0]);
  for (int i = 0; i < 4; ++i) {
    const auto& e = streaks[i];
    const double S = (e.near ? 0.55 : 0.8) * EaseOutCubic(Ramp(t, 0.1 + 0.1 * i, 0.6 + 0.1 * i)) *
                     (1 - SmoothStep(t, 1.15, 1.5));
    if (S <= 0.01) continue;
    const double xc = X + W * (e.x - t * (e.near ? 0.14 : 0.05)), yc = Y + H * e.y;
    const double w = W * (e.near ? 0.5 : 0.32), h = e.near ? 5 : 2.5;
    const Brush b = Brush::LinearAt({xc - w / 2 - 1, yc}, {xc + w / 2 + 1, yc},
                                    {{0, WithAlpha(streak, 0)}, {0.5, WithAlpha(streak, S)}, {1, WithAlpha(streak, 0)}});
    c.Path(RoundedRect(QRectF(xc - w / 2, yc - h / 2, w, h), h / 2), &b);
  }
  const double o = Ramp(t, 0.85, 1.25);
  if (o > 0 && o < 1)
    DrawSparkle(c, sx - 0.6 * A, sy - 0.75 * A, 11, ParseColor(SunriseSparkle), std::sin(Pi * o), 50 * o);

  const double P = 0.75 * SmoothStep(t, 0.15, 0.4) * (1 - SmoothStep(t, 1.15, 1.5));
  if (P <= 0.01) return;
  Pen pen = Pen::Of(Colour(Birds[light ? 1 : 0], P), 1.3, Pen::Cap::Round);
  pen.join = Pen::Join::Round;
  static constexpr struct {
    int kind;
    double x, y;
  } birds[] = {{0, 0.12, 0.3}, {1, 0.2, 0.36}, {2, -0.1, 0.42}};
  for (const auto& b : birds) {
    const bool big = b.kind == 2;
    const double x = X + W * (b.x + t * (big ? 0.3 : 0.16)), y = Y + H * b.y;
    // The wing lift runs from 0 to 5, or to 8 for the big bird, and 2 * b.kind keeps the birds
    // from flapping in step.
    const double z = (big ? 1.6 : 1) * (2.5 * std::sin((big ? 11 : 14) * t + 2 * b.kind) + 2.5);
    const double s = b.kind == 0 ? 8 : b.kind == 1 ? 6 : 12;
    QPainterPath wing(QPointF(x - s, y - z));
    wing.lineTo(x - 0.4 * s, y - 0.15 * z);
    wing.lineTo(x, y);
    wing.lineTo(x + 0.4 * s, y - 0.15 * z);
    wing.lineTo(x + s, y - z);
    c.Path(wing, nullptr, &pen);
  }
}

}  // namespace Pylonar::UI::Splash
