/*
 * Checks the splash helpers at the limits where their behaviour changes: curves against a table of
 * values, colours against exact integers, shapes through a recording canvas that lists what was
 * drawn. The soft glow is painted into a real image instead, as its alpha is read from pixels. The
 * sparkle and star checks rely on the order in which the helpers draw and list their points.
 */
#include "main/designs/splash/splash_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "main/designs/art/recording_canvas_test.h"

namespace Pylonar::UI::Splash {
namespace {

TEST(SplashCurves, ValuesAtTheirEdges) {
  struct Case {
    const char* what;
    double got, want;
  } cases[] = {
      {"ramp mid", Ramp(0.5, 0, 1), 0.5},
      {"ramp before", Ramp(-1, 0, 1), 0},
      {"ramp after", Ramp(2, 0, 1), 1},
      {"smoothstep mid", SmoothStep(1.5, 1, 2), 0.5},
      {"ease cubic", EaseOutCubic(0.5), 0.875},
      {"ease back overshoots", EaseOutBack(0.5, 1.70158), 1.0876975},
      {"ease back settles", EaseOutBack(3, 1.70158), 1},
      {"pulse top", Pulse(1.5, 1, 1), 1},
      {"pulse before", Pulse(0.5, 1, 1), 0},
      {"pulse after", Pulse(2.5, 1, 1), 0},
      {"wobble start", Wobble(0, 3, 2), 3},
      {"wobble end", Wobble(1, 3, 2), 0},
  };
  // The tolerance is needed: a pulse past its end is sin(π), about 1e-16 in floating point rather
  // than 0.
  for (const auto& c : cases) EXPECT_NEAR(c.got, c.want, 1e-6) << c.what;
}

TEST(SplashColours, AlphaAndMixStayInRange) {
  const uint32_t c = 0xFF336699;
  struct Case {
    double f;
    uint32_t alpha;
  } cases[] = {{1.5, 255}, {-0.2, 0}, {0.5, 127}, {std::nan(""), 0}};
  // 0.5 × 255 = 127.5 truncates to 127, and NaN counts as 0.
  for (const auto& k : cases) {
    EXPECT_EQ(WithAlpha(c, k.f) >> 24, k.alpha) << k.f;
    EXPECT_EQ(WithAlpha(c, k.f) & 0xFFFFFF, 0x336699u);
  }
  // Truncated per channel: 127.5, 64 and 32 become 7F, 40 and 20.
  EXPECT_EQ(MixColor(0xFF000000, 0xFFFF8040, 0.5), 0xFF7F4020u);
  // Outside 0..1 the mix stays at its ends instead of wrapping to other colours.
  EXPECT_EQ(MixColor(0xFF000000, 0xFFFF8040, 2), 0xFFFF8040u);
  EXPECT_EQ(MixColor(0xFF102030, 0xFFFF8040, -1), 0xFF102030u);
  EXPECT_EQ(ParseColor("#80123456", 255), 0xFF123456u);
  EXPECT_EQ(SaturatingInt(1e300), std::numeric_limits<int>::max());
  EXPECT_EQ(SaturatingInt(-1e300), std::numeric_limits<int>::min());
}

TEST(SplashShapes, GlowsAndSparklesDrawOnlyAboveTheirThresholds) {
  {
    Tests::RecordingCanvas c;
    // This alpha and the next call's radius sit exactly on their limits, which still count as too
    // small.
    RadialGlow(c, 10, 10, 20, 0xFFFF0000, 0.004);
    RadialGlow(c, 10, 10, 1, 0xFFFF0000, 1);
    EXPECT_TRUE(c.drawn.empty());
    RadialGlow(c, 10, 10, 20, 0xFFFF0000, 0.005);
    ASSERT_EQ(c.drawn.size(), 1u);
    EXPECT_EQ(c.drawn[0].bounds, QRectF(-10, -10, 40, 40));
  }
  // The soft glow's centre alpha is at most 255.
  {
    QImage img(41, 41, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    Designs::PainterCanvas pc(p);
    SoftGlow(pc, 20.5, 20.5, 20, 0xFF0000FF, 300);
    // Painting has to end before the pixels are read.
    p.end();
    EXPECT_GE(qAlpha(img.pixel(20, 20)), 240);
    // The corner pixel is about 28 from the centre, outside the radius of 20.
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
  }
  // The sparkle's long points: straight at turn 0, on the diagonals at turn 45.
  for (double turn : {0.0, 45.0}) {
    Tests::RecordingCanvas c;
    DrawSparkle(c, 0, 0, 10, 0xFFFFFFFF, 1, turn);
    // The glow comes first, so the points are at index 1.
    ASSERT_EQ(c.drawn.size(), 2u);
    const QPointF first = c.drawn[1].path.elementAt(0);
    EXPECT_NEAR(std::atan2(first.y(), first.x()) * 180 / 3.14159265358979, turn, 1e-6);
    EXPECT_NEAR(std::hypot(first.x(), first.y()), 10, 1e-9);
  }
  // The star's first point is straight up.
  Tests::RecordingCanvas star;
  DrawStar(star, 0, 0, 10, 0xFFFFFFFF, 1);
  ASSERT_EQ(star.drawn.size(), 1u);
  EXPECT_NEAR(star.drawn[0].path.elementAt(0).x, 0, 1e-9);
  EXPECT_NEAR(star.drawn[0].path.elementAt(0).y, -10, 1e-9);
}

}  // namespace
}  // namespace Pylonar::UI::Splash
