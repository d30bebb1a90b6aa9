// The hooks of the six seasonal designs of the rest of the year: backdrops, small backdrops,
// connecting scenes and step markers, and the hooks as the dispatcher holds them.
#include "main/designs/seasonal/year_round_art.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "main/designs/art/design_connect_art.h"
#include "main/designs/art/seeded_random.h"
#include "main/designs/seasonal/year_round_draws.h"
#include "main/designs/seasonal/season_art.h"
#include "main/kit/look.h"
#include "platform/clock.h"

namespace Pylonar::Designs {

namespace {
// Seconds from a caller's clock; a clock that makes no sense counts as the start.
double Seconds(double t) { return std::isfinite(t) ? t : 0; }
double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
using SeasonDraws::Below;
using SeasonDraws::Within;
}  // namespace

// Compares the text exactly, including case.
bool YearRoundArt::Covers(const std::string& design) {
  return std::any_of(std::begin(Designs), std::end(Designs), [&](const char* id) { return design == id; });
}

// December counts towards the coming year, so a season that runs over the turn of the year keeps
// one number: December 2030 and January 2031 both give 2031. Months run from 1 to 12.
int YearRoundArt::SeasonYear(int year, int month) { return month == 12 ? year + 1 : year; }

int YearRoundArt::SeasonYear() {
  const std::time_t now = std::time_t(Sys::UnixMs() / 1000);
  std::tm local{};
  localtime_r(&now, &local);
  // The C calendar counts years from 1900 and months from 0, while the other overload wants
  // ordinary numbers. The date is the local one, so the change comes at the user's own midnight.
  return SeasonYear(local.tm_year + 1900, local.tm_mon + 1);
}

// Each random layout starts from a fixed seed, so a repaint puts the figures in the same places,
// stretched to the current size. Adding, removing or reordering a draw from the generator shifts
// everything after it. A design that matches no branch leaves the canvas untouched.
void YearRoundArt::DrawBackdrop(Canvas& c, QSizeF size, const std::string& design, bool light) {
  const double w = size.width(), h = size.height();
  auto at = [&](SeededRandom& g) {
    // x is drawn in its own statement because C++ does not fix the order in which arguments are
    // evaluated; two draws in one call could swap between compilers.
    const double x = g.NextDouble();
    return QPointF(x * w, g.NextDouble() * h);
  };
  if (design == NewYear) {
    SeededRandom g(3);
    // The confetti keeps to the top 260 units of a tall window.
    if (light) return DrawConfetti(c, g, w, std::min(h, 260.0), 22, {ConfettiColor, FireColor2, FireColor3}, 0.55);
    for (int i = 0; i < 26; ++i) {
      const QPointF p = at(g);
      const double d = SeasonArt::PickOne(g, {6, 8, 10});
      const uint32_t colour = Below(g, 2) == 1 ? White : FireColor;
      DrawSpark(c, p, d, colour, 0.2 + 0.35 * g.NextDouble());
    }
  } else if (design == February) {
    SeededRandom g(7);
    for (int i = 0; i < 20; ++i) {
      const QPointF p = at(g);
      const double d = SeasonArt::PickOne(g, {8, 10, 13});
      // Drawn before the angle and kept in a variable, so the order of the two draws stays fixed.
      const double o = g.NextDouble();
      const int angle = Within(g, -25, 26);
      DrawHeart(c, p, d, light ? HeartLightColor : HeartColor, 0.12 + 0.18 * o, angle, false);
    }
  } else if (design == EarlyMarch) {
    SeededRandom g(11);
    for (int i = 0; i < 16; ++i) {
      const QPointF p = at(g);
      const double d = SeasonArt::PickOne(g, {16, 20});
      const uint32_t colour = CandyPalette[Below(g, 4)];
      DrawWrappedCandy(c, p, d, colour, light ? 0.45 : 0.28, Within(g, -40, 41));
    }
  } else if (design == Spring) {
    if (light) {
      const uint32_t colours[] = {SpringFlowerColor, SpringPetalColor, CandyPalette[0]};
      int n = 0;
      // A regular row without random numbers, its distance measured from the bottom edge. A width
      // of 100 gives flowers at 14, 42, 70 and 98, with the three colours taken in turn.
      for (double x = 14; x < w; x += 28, ++n) DrawFlower(c, {x, h - 58}, 26, colours[n % 3], true, 0.5, 1);
      return;
    }
    SeededRandom g(5);
    for (int i = 0; i < 16; ++i) {
      const double o = g.NextDouble();
      const QPointF p = at(g);
      c.Disc(p, 2.5, Brush::Solid(SpringPetalColor, Clamp01(0.15 + 0.2 * o)));
    }
  } else if (design == Summer) {
    SeededRandom g(9);
    if (light) {
      for (int i = 0; i < 9; ++i) {
        const QPointF p = at(g);
        DrawDaisy(c, p, SeasonArt::PickOne(g, {14, 18}), 0.22);
      }
      return;
    }
    for (int i = 0; i < 22; ++i) {
      const QPointF p = at(g);
      const double a = 0.2 + 0.4 * g.NextDouble();
      // A soft halo at 0.6 of the dot's strength goes under the small solid dot. The strength a
      // lies between 0.2 and 0.6.
      SeasonArt::DrawGlow(c, p, 6, SummerGlowColor, 0.6 * a);
      c.Disc(p, 1.5, Brush::Solid(SummerGlowColor, Clamp01(a)));
    }
  } else if (design == Autumn) {
    SeededRandom g(13);
    for (int i = 0; i < 18; ++i) {
      const QPointF p = at(g);
      const double d = SeasonArt::PickOne(g, {12, 16, 20});
      const uint32_t colour = AutumnPalette[Below(g, 4)];
      const double o = g.NextDouble();
      const int angle = Within(g, 0, 360);
      DrawLeaf(c, p, d, colour, light ? 0.2 + 0.2 * o : 0.12 + 0.16 * o, angle);
    }
  }
}

// Horizontal places are shares of the width, but heights are fixed distances from the bottom, so
// the figures stay near the lower edge at any size. Nothing here depends on the light flag.
void YearRoundArt::DrawMini(Canvas& c, QSizeF size, const std::string& design, bool) {
  const double w = size.width(), h = size.height();
  if (design == NewYear) {
    DrawBurst(c, {0.44 * w, h - 14}, 20, FireColor, 0.9, 1, 12);
    DrawBurst(c, {0.6 * w, h - 10}, 12, FireColor2, 0.85, 1, 12);
  } else if (design == February) {
    DrawChocolate(c, {0.52 * w, h - 13}, 18, 1, -12);
  } else if (design == EarlyMarch) {
    DrawLollipop(c, {0.44 * w, h - 17}, 10, CandyPalette[0], 1, 0);
    DrawLollipop(c, {0.58 * w, h - 15}, 9, CandyPalette[1], 1, 0);
  } else if (design == Spring) {
    DrawFlower(c, {0.44 * w, h - 12}, 16, SpringFlowerColor, true, 1, 1);
    DrawFlower(c, {0.58 * w, h - 11}, 14, SpringPetalColor, true, 1, 1);
  } else if (design == Summer) {
    DrawSlice(c, {0.46 * w, h - 10}, 22, 1, -10);
    DrawDaisy(c, {0.62 * w, h - 14}, 11, 1);
  } else if (design == Autumn) {
    DrawLeaf(c, {0.44 * w, h - 13}, 14, AutumnPalette[0], 1, -20);
    DrawLeaf(c, {0.58 * w, h - 10}, 11, AutumnPalette[2], 1, 25);
  }
}

// G is the line the standing figures rest on, 151 units below top. Horizontal places are fixed, so
// the scene does not stretch. Only the New Year's bursts and the blossom branch follow lift.
void YearRoundArt::DrawConnectScene(Canvas& c, const std::string& design, double lift, double top, double t) {
  t = Seconds(t);
  // Everything but the New Year's bursts and the autumn's falling leaves fades in over half a
  // second; jars, glasses and flowers fill or open over 1.6 s.
  const double f = Clamp01(2 * t), fill = std::clamp(t / 1.6, 0.05, 1.0), G = top + 151;
  if (design == NewYear) {
    // Each burst opens over 0.48 s of a 1.6 s round and fades while it stays; the second runs
    // 0.8 s ahead of the first.
    for (int i = 0; i < 2; ++i) {
      // Dividing by 1.2 leaves a pause: p passes 1 after 1.2 s and nothing is drawn for the last
      // 0.4 s of a round. At t = 0.5 the first burst has p = 0.42 and is fully open, while the
      // second is at 1.08 and skipped.
      const double p = std::fmod(0.8 * i + t, 1.6) / 1.2;
      if (p >= 1) continue;
      DrawBurst(c, i == 0 ? QPointF(34, top + lift - 10) : QPointF(190, top + lift - 2), i == 0 ? 60 : 48,
                i == 0 ? FireColor : FireColor2, 1 - 0.8 * p, std::min(1.0, 2.5 * p), 12);
    }
    DrawGlass(c, {186, G}, 32, fill, f, t);
    DrawGlass(c, {212, G}, 32, fill, f, t + 0.4);
  } else if (design == February) {
    DrawChocolate(c, {194, G - 20}, 62, f, -12);
    // Hearts rise 70 units in 1.8 s, swaying and fading as they go.
    for (int i = 0; i < 3; ++i) {
      // The offset of 0.6 s is a third of the round, so the three hearts stay evenly spaced. At t
      // = 0 they are at 0, 1/3 and 2/3 of the way up.
      const double p = std::fmod(0.6 * i + t, 1.8) / 1.8;
      DrawHeart(c, {196 + 8 * std::sin(6 * p + i), G - 36 - 70 * p}, 15 + 4 * i, HeartColor, 0.9 * (1 - p) * f,
                14 * i - 12, false);
    }
  } else if (design == EarlyMarch) {
    DrawCandyJar(c, {198, G}, 72, fill, f);
    DrawLollipop(c, {20, G - 36}, 30, CandyPalette[0], f, 8 * std::sin(2 * t));
  } else if (design == Spring) {
    DrawBlossomBranch(c, {10, top + lift - 22}, 120, f);
    // The petals stay closed for the first 0.2 s and are fully open at 0.8 s, later than the fade.
    const double bloom = Clamp01((t - 0.2) / 0.6);
    DrawFlower(c, {16, G - 14}, 44, SpringPetalColor, true, f, bloom);
    DrawFlower(c, {198, G - 20}, 56, SpringFlowerColor, true, f, bloom);
    DrawGrowthMark(c, {224, G - 12}, 34, 1, std::nullopt, 8 * std::sin(3 * t));
  } else if (design == Summer) {
    DrawSlice(c, {24, G - 12}, 64, f, -8);
    // A scoop more every 0.6 s, up to three.
    DrawCone(c, {206, G}, 32, int(std::min(std::floor(t / 0.6), 2.0)) + 1, f);
  } else if (design == Autumn) {
    // The generator restarts with the same seed on each frame, so every leaf gets its own three
    // numbers back and only t moves it.
    SeededRandom g(13);
    for (int i = 0; i < 7; ++i) {
      const double u = g.NextDouble();
      const double v = g.NextDouble();
      const double w = g.NextDouble();
      // Each leaf falls at 18 to 34 units a second and wraps after 190. With w and v at 0.5 and t
      // = 4 the sum is 194, which wraps to 4. The 20 taken off below lets a leaf come in from
      // above the edge.
      const double y = std::fmod(180 * w + (16 * v + 18) * t, 190);
      DrawLeaf(c, {220 * u + 10 * std::sin(1.5 * t + i), y - 20}, 18 + 4 * (i % 3), AutumnPalette[i % 4], 0.9,
               40 * t + 50 * i);
    }
    DrawLeaf(c, {182, G - 8}, 30, AutumnPalette[3], f, 70);
    DrawLeaf(c, {204, G - 12}, 36, AutumnPalette[0], f, -10);
    DrawAcorn(c, {222, G - 10}, 24, f);
    DrawLeaf(c, {14, G - 10}, 30, AutumnPalette[2], f, 30);
  }
}

// Looks up the current look on each call, so marks follow a change of theme at the next repaint.
void YearRoundArt::DrawStepMark(Canvas& c, const std::string& design, QPointF centre, int index, int current,
                              uint32_t colour, double t) {
  DrawStepMark(c, design, centre, index, current, colour, t, UI::Look::Current()->IsLight());
}

// Steps after k are pending, k itself is the current one and earlier steps are done. The given
// colour is used for pending marks only; the others have their own colours.
void YearRoundArt::DrawStepMark(Canvas& c, const std::string& design, QPointF centre, int i, int k, uint32_t colour,
                              double t, bool light) {
  t = Seconds(t);
  const bool pending = i > k, now = i == k;
  // The absolute value turns the sine into hops that never dip below the resting place. They rise
  // up to 1.6 units, one about every 0.63 s.
  const double hop = now ? 1.6 * std::abs(std::sin(5 * t)) : 0;
  const QPointF raised(centre.x(), centre.y() - hop);
  if (design == NewYear) {
    if (pending) c.Disc(centre, 3, Brush::Solid(colour));
    else if (now) DrawBurst(c, centre, 16, FireColor2, 1, 0.55 + 0.45 * std::abs(std::sin(4 * t)), 12);
    else DrawBurst(c, centre, 15, light ? NewYearLightMark : FireColor, 1, 1, 12);
  } else if (design == February) {
    const uint32_t mark = light ? FebruaryMarkLight : FebruaryMark;
    if (pending) DrawHeart(c, centre, 13, colour, 1, 0, true);
    else if (now) DrawHeart(c, raised, 14, mark, 1, 0, false);
    else DrawHeart(c, centre, 13, mark, 1, 0, false);
  } else if (design == EarlyMarch) {
    if (pending) DrawWrappedCandy(c, centre, 15, colour, 1, 0);
    else if (now) DrawWrappedCandy(c, raised, 17, CandyPalette[1], 1, 12 * std::sin(6 * t) - 12);
    else DrawLollipop(c, {centre.x(), centre.y() - 4}, 14, CandyPalette[0], 1, 0);
  } else if (design == Spring) {
    // The first step is the seed; the later ones have sprouted.
    const int stage = i == 0 ? 0 : 1;
    if (pending) DrawPendingMark(c, centre, 15, colour, 1);
    else if (now) DrawGrowthMark(c, raised, 22, stage, std::nullopt, 10 * std::sin(4 * t));
    else DrawGrowthMark(c, centre, 22, stage, std::nullopt, 0);
  } else if (design == Summer) {
    // The cone is placed by a point 8 units below the centre, so the hop is subtracted here
    // instead of using raised. Pending, current and done steps pass 0, 2 and 1 scoops.
    if (pending) DrawCone(c, {centre.x(), centre.y() + 8}, 14, 0, 1, colour);
    else if (now) DrawCone(c, {centre.x(), centre.y() - hop + 8}, 14, 2, 1);
    else DrawCone(c, {centre.x(), centre.y() + 8}, 14, 1, 1);
  } else if (design == Autumn) {
    if (pending) DrawLeaf(c, centre, 14, colour, 1, 0);
    else if (now) DrawLeaf(c, raised, 15, AutumnPalette[0], 1, 14 * std::sin(3 * t) - 12);
    else DrawLeaf(c, centre, 14, AutumnDoneColor, 1, 0);
  }
}

// The backdrop hooks carry their own copy of the design name, so they stay valid after the
// argument is gone. The scene and step mark hooks take the design from their arguments at each
// call instead.
DesignHooks YearRoundArt::HooksFor(const std::string& design) {
  return {.backdrop = [design](Canvas& c, QSizeF size, bool light) { DrawBackdrop(c, size, design, light); },
          .mini = [design](Canvas& c, QSizeF size, bool light) { DrawMini(c, size, design, light); },
          .scene = [](Canvas& c, const UI::SceneArgs& a) { DrawConnectScene(c, a.design, a.lift, a.top, a.t); },
          .stepMark =
              [](Canvas& c, const UI::StepMarkArgs& a) {
                // The mark's age serves as its clock, so its motion starts from zero with an age
                // of zero.
                DrawStepMark(c, a.design, a.centre, a.index, a.current, DesignConnectArt::Pending, a.age);
              }};
}

}  // namespace Pylonar::Designs
