/*
 * Draws two festive scenes: fireworks with confetti and a greeting that names the year, and an
 * arcade screen with falling blocks, a spinning coin and a typed title. Both work out the whole
 * frame from t, and fixed seeds hold the scattered pieces steady from one frame to the next.
 * Drawing order is stacking order. Opacities are multiplied by f, which falls from 1 at 1.25 to 0
 * at 1.6, after which both scenes return at once.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include <QFontMetricsF>

#include "main/base/lang.h"
#include "main/designs/art/seeded_random.h"
#include "main/designs/splash/scene_kit.h"
#include "main/designs/splash/splash_draw.h"
#include "main/designs/splash/splash_scenes.h"

namespace Pylonar::UI::Splash {

using Designs::Brush;
using Designs::Canvas;
using Designs::Pen;
using Designs::Pushed;

namespace {

// Fireworks.
constexpr std::array<const char*, 3> Firework{"#FF5A7A", "#FFC93C", "#5AC8FA"};
constexpr const char* StarColour = "#FFE08A";
constexpr const char* CaptionLight = "#1F2A44";
constexpr const char* CaptionDark = "#FFFFFF";
constexpr const char* Greeting = "새해 복 많이 받으세요";

// colour indexes Firework. bx counts only when burstX is 2; by is measured from the scene's top
// for the side bursts and from cy for the others. size scales the trail, radius and fall, and
// above 0.5 it also selects the denser burst.
struct Rocket {
  int colour;
  double launch;
  int burstX;  // 0: X + 0.86 W, 1: X + 0.14 W, 2: centre-relative
  double bx, by, size;
};
constexpr std::array<Rocket, 5> Rockets{{{2, 0, 0, 0, 26, 0.45},
                                         {1, 0.06, 1, 0, 32, 0.45},
                                         {0, 0.1, 2, -90, -50, 1},
                                         {1, 0.2, 2, 80, -70, 1},
                                         {2, 0.3, 2, -5, -10, 1}}};

// Arcade.
constexpr const char* PixelLight = "#3B6FE0";
constexpr const char* ScreenLight = "#0F141C";
constexpr const char* PromptColour = "#FFC93C";
constexpr const char* BlockColour = "#3B6FE0";
constexpr const char* CoinAccent = "#FFF3B0";
constexpr const char* Prompt = "동전을 넣으세요";
constexpr const char* ArcadeTitle = "준비!";
constexpr const char* Separator = " ";
// The coin, five cells a row: '.' empty, 'y' the accent, anything else the body.
constexpr std::array<const char*, 5> CoinRows{".###.", "##y##", "#yyy#", "##y##", ".###."};
}  // namespace

// A December date already gets the coming year; January to November keep their own.
int GreetingYear(const QDate& today) { return today.year() + (today.month() == 12 ? 1 : 0); }

void DrawFireworksScene(Canvas& c, const QRectF& r, double t, double cx, double cy, const QString& family, bool light,
                        const QDate& today) {
  const double f = 1 - SmoothStep(t, 1.25, 1.6);
  if (f <= 0) return;
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  for (int n = 0; n < int(Rockets.size()); ++n) {
    const Rocket& k = Rockets[size_t(n)];
    const uint32_t C = ParseColor(Firework[size_t(k.colour)]);
    const double bx = k.burstX == 0 ? X + 0.86 * W : k.burstX == 1 ? X + 0.14 * W : cx + k.bx;
    const double by = k.burstX == 2 ? cy + k.by : Y + k.by;
    // The climb lasts 0.32 and the burst starts at E: the last rocket, launched at 0.3, bursts at
    // 0.62.
    const double S = k.size, E = k.launch + 0.32;
    const double rise = EaseRamp(t, k.launch, E);
    if (rise <= 0) continue;
    if (t < E) {
      const double bottom = Y + H;
      const double yh = bottom - (bottom - by) * rise;
      // The trail shortens during the climb, from 54 * S to 21.6 * S.
      const double T = (1 - 0.6 * rise) * 54 * S;
      c.Fill(QRectF(bx - 1.5 * S, yh, 3 * S, T),
             Brush::LinearAt({bx, yh - 1}, {bx, yh + T + 1}, {{0, WithAlpha(C, 0.9 * f)}, {1, WithAlpha(C, 0)}}));
      RadialGlow(c, bx, yh, 7 * S, White, 0.8 * f);
      continue;
    }
    const double since = t - E;
    const double spread = EaseRamp(t, E, E + 0.5);
    const double fade = 1 - Ramp(t, E + 0.3, E + 0.8);
    const double R = 80 * S * (n % 2 == 1 ? 1.12 : 1);
    if (fade <= 0) {
      // With the sparks gone, a faint glow lingers until 1.5. The latest burst loses its sparks at
      // 0.62 + 0.8 = 1.42; a launch of 0.38 or later would leave this ramp no time to run.
      RadialGlow(c, bx, by, 1.5 * R, C, 0.07 * f * (1 - Ramp(t, E + 0.8, 1.5)));
      continue;
    }
    RadialGlow(c, bx, by, 1.2 * R * std::max(0.0, BackRamp(t, E, E + 0.15, 2)), White,
               0.75 * f * (1 - Ramp(t, E, E + 0.25)));
    RadialGlow(c, bx, by, 1.6 * R, C, 0.2 * f * spread);
    const int N = S > 0.5 ? 22 : 14;
    // The fall grows with the square of the time, so a full-size burst has sunk 50 pixels by 0.5
    // after E.
    const double drop = 200 * S * since * since;
    for (int i = 0; i < N; ++i) {
      // The 11 * n degrees turn successive bursts so that their rays do not line up.
      const double a = (360.0 * i / N + 11 * n) * Pi / 180;
      const double dx = R * std::cos(a) * spread, dy = R * std::sin(a) * spread;
      // The tail takes 62% of the spread but 60% of the fall, so the streaks lean downwards as the
      // fall grows.
      const QPointF tip(bx + dx, by + dy + drop), tail(bx + 0.62 * dx, by + 0.62 * dy + 0.6 * drop);
      // Late in the fade the sparks flicker between 0.3 and 1 of their strength, with 1.7 * i
      // putting them out of step.
      const double w = fade < 0.6 ? 0.65 + 0.35 * std::sin(30 * t + 1.7 * i) : 1;
      const double A = w * fade * f;
      c.Line(tail, tip, Pen::Of(WithAlpha(C, 0.9 * A), 2.6 * S, Pen::Cap::Round));
      c.Disc(tip, 2.8 * S, Brush::Solid(WithAlpha(i % 3 == 0 ? White : C, A)));
    }
  }

  const double P = EaseRamp(t, 0.35, 1.5), K = EaseRamp(t, 0.35, 0.55);
  if (K > 0) {
    for (int i = 0; i < 54; ++i) {
      Designs::SeededRandom rnd(500 + i);
      // m ties size, sway, speed and opacity together. Piece 7 has m = 1 and i % 4 = 3, so it is
      // white, 9.5 wide, and falls 100 pixels as P goes from 0 to 1.
      const int m = i % 3;
      const uint32_t colour = i % 4 == 3 ? White : ParseColor(Firework[size_t(m)]);
      const double a = rnd.NextDouble(), b = rnd.NextDouble();
      const double x = X + a * W + (4 * m + 3) * std::sin(4 * t + i);
      const double y = Y + 0.85 * b * H + (60 * m + 40) * P;
      const double w = 6 + 3.5 * m;
      // Narrowing by a cosine makes the flat piece seem to tumble; the floor of 0.15 keeps a
      // sliver visible when it is edge-on.
      const double flip = std::max(0.15, std::abs(std::cos((2 * m + 6) * t + i)));
      QTransform at;
      // Translating before rotating makes the piece spin about its own centre, as the rectangle
      // below is centred on the origin.
      at.translate(x, y);
      at.rotate(37 * i + 90 * t);
      Pushed p(c);
      p.Transform(at);
      const double share = m == 0 ? 0.5 : m == 1 ? 0.95 : 0.6;
      c.Fill(QRectF(-0.5 * w * flip, -0.3 * w, w * flip, 0.6 * w), Brush::Solid(WithAlpha(colour, f * K * share)));
    }
  }

  const double s = std::max(0.0, BackRamp(t, 0.9, 1.12, 2.4));
  if (s > 0) {
    const uint32_t star = ParseColor(StarColour);
    RadialGlow(c, cx + 52, cy - 46, 30 * s, star, 0.5 * f);
    DrawSparkle(c, cx + 52, cy - 46, 20 * s, star, f, 40 * t);
    DrawSparkle(c, cx - 56, cy - 30, 12 * s, White, 0.9 * f, -30 * t);
  }

  // B fades the caption in and also lifts it the last 12 pixels to cy - 82.
  const double B = EaseRamp(t, 0.9, 1.2);
  if (B > 0) {
    const QString text =
        QString::fromStdString(Base::Lang::Tr(Greeting)) + QStringLiteral(" ") + QString::number(GreetingYear(today));
    DrawCenteredText(c, text, PixelFont(family, 15, true), ParseColor(light ? CaptionLight : CaptionDark), cx,
                     cy - 82 + 12 * (1 - B), B * f);
  }
}

// Gives a multiple of 3, so positions passed through it move in visible steps like coarse screen
// pixels.
double SnapToGrid(double v) { return 3.0 * SaturatingInt(v / 3); }

void DrawArcadeScene(Canvas& c, const QRectF& r, double t, double cx, double cy, const QString& family, bool light) {
  const double f = 1 - SmoothStep(t, 1.25, 1.6);
  if (f <= 0) return;
  const double X = r.x(), Y = r.y(), W = r.width(), H = r.height();
  const uint32_t pixel = light ? ParseColor(PixelLight) : White;
  const uint32_t screen = light ? ParseColor(ScreenLight) : White;

  for (int j = 0; j < 18; ++j) {
    Designs::SeededRandom rnd(330 + j);
    const int m = j % 3;
    const double a = rnd.NextDouble(), b = rnd.NextDouble(), cc = rnd.NextDouble();
    // A star waits until 0.5 * a, then is dark for one step in three, with m + 3 steps per unit of
    // t. Adding j puts the stars out of step.
    if (!(t > 0.5 * a) || (j + SaturatingInt((m + 3) * t)) % 3 == 0) continue;
    const double px = SnapToGrid(X + b * W), py = SnapToGrid(Y + 0.8 * cc * H);
    const double w = m == 0 ? 2 : 1;
    const Brush cross = Brush::Solid(WithAlpha(pixel, f * (m == 0 ? 0.9 : 0.5)));
    // Both bars cross in the same 3-pixel cell and are 15 long for w = 2, or 9 for w = 1.
    c.Fill(QRectF(px - 3 * w, py, 3 * (2 * w + 1), 3), cross);
    c.Fill(QRectF(px, py - 3 * w, 3, 3 * (2 * w + 1)), cross);
  }

  const Brush scan = Brush::Solid(WithAlpha(screen, f * (light ? 0.035 : 0.03)));
  for (double y = Y; y < Y + H; y += 3) c.Fill(QRectF(X, y, W, 1), scan);

  const QFont font = PixelFont(family, 11, true);
  // Lit for the first 0.24 of each 0.4 cycle, so the last flash starts at 0.8 and ends at 1.04,
  // soon after the fade begins at 1.
  if (t < 1.15 && std::fmod(t, 0.4) < 0.24)
    DrawCenteredText(c, QString::fromStdString(Base::Lang::Tr(Prompt)), font, ParseColor(PromptColour), cx, Y + H - 34,
                     f * (1 - SmoothStep(t, 1, 1.15)));

  // Half of 111, the width of six columns 18.5 apart, which centres the grid.
  const double gx = cx - 55.5, gy = cy - 55.5;
  const Brush block = Brush::Solid(WithAlpha(ParseColor(BlockColour), f));
  const Brush shine = Brush::Solid(WithAlpha(White, 0.18 * f));
  // Rows drop from the bottom up. Row 5 starts at 0.3 and row 0 at 0.7, landing 0.12 later at
  // 0.82, which is when the white flash below begins; change these times together.
  for (int n = 5; n >= 0; --n) {
    const double d = t - (0.3 + 0.08 * (5 - n));
    if (d <= 0) continue;
    const double o = std::min(1.0, d / 0.12);
    const double hop = o >= 1 && d < 0.2 ? 6 * std::sin(Pi * (d - 0.12) / 0.08) : 0;
    // Squaring o makes the fall speed up: at d = 0.06, o is 0.5 and 52.5 of the 70 pixels remain
    // before snapping. The hop takes over after landing.
    const double lift = SnapToGrid(hop + 70 * (1 - o * o));
    for (int q = 0; q < 6; ++q) {
      c.Fill(QRectF(gx + 18.5 * q, gy + 18.5 * n - lift, 17, 17), block);
      c.Fill(QRectF(gx + 18.5 * q, gy + 18.5 * n - lift, 17, 2), shine);
    }
  }
  if (t >= 0.82 && t < 0.88) c.Fill(QRectF(gx, gy, 111, 111), Brush::Solid(WithAlpha(White, 0.6 * f)));

  const double m = Ramp(t, 0.88, 1.08);
  if (m > 0) {
    // The coin leaps and settles: it is 34 pixels above its start at m = 0.5, then comes down to 8
    // above it, level with gy.
    const double px = gx + 117, py = SnapToGrid(gy + 8 - (120 * m * (1 - m) + 8 * m));
    const Brush body = Brush::Solid(WithAlpha(ParseColor(PromptColour), f));
    const Brush accent = Brush::Solid(WithAlpha(ParseColor(CoinAccent), f));
    {
      QTransform spin;
      // Moving the coin to the origin and back makes the squash act about its own centre instead
      // of sliding it sideways.
      spin.translate(px, py);
      spin.scale(std::max(0.15, std::abs(std::cos(12 * t))), 1);
      spin.translate(-px, -py);
      Pushed p(c);
      p.Transform(spin);
      for (int j = 0; j < 5; ++j)
        for (int q = 0; q < 5; ++q) {
          const char cell = CoinRows[size_t(j)][q];
          if (cell == '.') continue;
          // Cells are 4.5 apart but 4.9 wide; the overlap hides seams between them.
          c.Fill(QRectF(px - 11.25 + 4.5 * q, py - 11.25 + 4.5 * j, 4.9, 4.9), cell == 'y' ? accent : body);
        }
    }
    if (m >= 1) {
      const Brush glint = Brush::Solid(WithAlpha(White, f * (1 - SmoothStep(t, 1.15, 1.3))));
      // This bar and the next share the centre (px + 16, py - 14), forming a plus.
      c.Fill(QRectF(px + 14.75, py - 20.25, 2.5, 12.5), glint);
      c.Fill(QRectF(px + 9.75, py - 15.25, 12.5, 2.5), glint);
    }
  }

  // Typing starts at 0.98 and takes 0.04 a letter. The count stops at 6, so at most six code
  // points of the translated title are shown.
  const int typedCount = std::clamp(SaturatingInt((t - 0.98) / 0.04), 0, 6);
  if (typedCount > 0) {
    const QString title = QString::fromStdString(Base::Lang::Tr(ArcadeTitle));
    const QString separator = QString::fromUtf8(Separator);
    QString full, typed;
    int i = 0;
    // Going by code points keeps a character that needs two UTF-16 units in one piece.
    for (char32_t u : title.toUcs4()) {
      const QString letter = QString::fromUcs4(&u, 1);
      if (i > 0) full += separator;
      full += letter;
      if (i < typedCount) typed = full;
      ++i;
    }
    typed = typed.leftJustified(full.size(), QLatin1Char(' '));
    // Measuring the full title fixes the starting x, so letters already typed stay put as others
    // arrive.
    const double w = QFontMetricsF(font).horizontalAdvance(full);
    TextAt(c, typed, font, {cx - w / 2, Y + 8}, WithAlpha(screen, f));
  }
}

}  // namespace Pylonar::UI::Splash
