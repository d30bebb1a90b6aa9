/*
 * Checks the ink pictures in two ways. Most tests draw into a RecordingCanvas and inspect the
 * recorded shapes, their bounds, pens and gradient stops, so the expected numbers follow from the
 * drawing formulas. The last one renders to images and samples pixels where a shape must or must
 * not be. Scene times are chosen on either side of the moments at which something starts, ends or
 * repeats.
 */
#include "main/designs/art/ink_art.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include <QImage>
#include <QPainter>

#include "main/designs/art/recording_canvas_test.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Designs {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;
using Tests::Shapes;

int Lines(const RecordingCanvas& c) {
  int n = 0;
  // The comparison yields 0 or 1, so the sum counts the line shapes; the brushed circle and the
  // paper fibres are made of these.
  for (const auto& d : c.drawn) n += d.kind == Drawn::Kind::Line;
  return n;
}

TEST(InkArt, OneSeedGivesOneRangeOfRidgesFadingByTheSoftFlag) {
  RecordingCanvas a, b, other, faint;
  InkArt::DrawRidges(a, {10, 20, 300, 120}, 0xFF112233u, 0.5, 8, true);
  InkArt::DrawRidges(b, {10, 20, 300, 120}, 0xFF112233u, 0.5, 8, true);
  InkArt::DrawRidges(other, {10, 20, 300, 120}, 0xFF112233u, 0.5, 9, true);
  // 0.01 is the limit itself, which still counts as invisible.
  InkArt::DrawRidges(faint, {10, 20, 300, 120}, 0xFF112233u, 0.01, 8, true);
  EXPECT_EQ(Shapes(a), Shapes(b));
  EXPECT_NE(Shapes(a), Shapes(other));
  EXPECT_TRUE(faint.drawn.empty());
  ASSERT_EQ(a.drawn.size(), 3u);
  for (size_t r = 0; r < 3; ++r) {
    const Drawn& d = a.drawn[r];
    // Each ridge stands on the bottom edge and reaches both sides; its top lies inside its band.
    EXPECT_DOUBLE_EQ(d.bounds.bottom(), 140);
    EXPECT_DOUBLE_EQ(d.bounds.left(), 10);
    EXPECT_DOUBLE_EQ(d.bounds.right(), 310);
    // The band starts at the ridge's top fraction; the 6 units allow for the control point that
    // lifts a rising curve above its peak. For the first ridge the limit is 20 + 21.6 - 6 = 35.6.
    EXPECT_GE(d.bounds.top(), 20 + 120 * InkArt::Ridges[r][0] - 6);
    ASSERT_EQ(d.stops.size(), 2u);
    const double S = InkArt::Ridges[r][2];
    // Both sides truncate alike: for the first ridge 255 * 0.7 * 0.35 * 0.5 = 31.2 gives 31. The
    // soft foot does not depend on the ridge's strength and is 5 for all three.
    EXPECT_EQ(d.stops[0].second, (uint32_t(int(255 * 0.7 * S * 0.5)) << 24) | 0x112233u);
    EXPECT_EQ(d.stops[1].second, (uint32_t(int(255 * 0.04 * 0.5)) << 24) | 0x112233u) << "a soft foot";
  }
  RecordingCanvas hard;
  InkArt::DrawRidges(hard, {10, 20, 300, 120}, 0xFF112233u, 0.5, 8, false);
  EXPECT_EQ(hard.drawn[2].stops[1].second >> 24, uint32_t(int(255 * 0.5 * 0.95 * 0.5))) << "half the strength";
  EXPECT_EQ(Shapes(hard).size(), 3u);
}

TEST(InkArt, TheEnsoIsBrushedInUpTo48ThinningStrokes) {
  // Progress outside 0..1 is clamped, so 1.7 gives the full 48 strokes and -1 none.
  struct Case {
    double progress;
    int strokes;
  } cases[] = {{0, 0}, {0.5, 24}, {1, 48}, {1.7, 48}, {-1, 0}};
  for (const auto& k : cases) {
    RecordingCanvas c;
    InkArt::DrawEnso(c, {100, 100}, 50, 10, 0xFF000000u, k.progress, 1, -90);
    EXPECT_EQ(Lines(c), k.strokes) << k.progress;
  }
  RecordingCanvas whole;
  InkArt::DrawEnso(whole, {100, 100}, 50, 10, 0xFF000000u, 1, 1, -90);
  EXPECT_DOUBLE_EQ(whole.drawn.front().penWidth, 10);
  // The last stroke has index 47, not 48, so it is about 3.15 wide and does not quite reach 0.3 of
  // the width.
  EXPECT_NEAR(whole.drawn.back().penWidth, 10 * (1 - 0.7 * 47 / 48), 1e-9);
  EXPECT_GT(*whole.drawn.front().stroke >> 24, *whole.drawn.back().stroke >> 24) << "fading along its course";
  // From straight up (-90°) clockwise over 300°: it ends at 210°, left of and above the centre.
  QPointF end = whole.drawn.back().path.elementAt(1);
  EXPECT_NEAR(end.x(), 100 + 50 * std::cos(210 * M_PI / 180), 1e-9);
  EXPECT_NEAR(end.y(), 100 + 50 * std::sin(210 * M_PI / 180), 1e-9);
  RecordingCanvas faint;
  InkArt::DrawEnso(faint, {0, 0}, 5, 2, 0xFF000000u, 1, 0.01, 0);
  InkArt::DrawBlot(faint, {0, 0}, 5, 0xFF000000u, 0.01);
  InkArt::DrawSeal(faint, {0, 0}, 20, 0xFF000000u, 0.01, 0);
  EXPECT_TRUE(faint.drawn.empty());
}

TEST(InkArt, TheConnectingSceneWritesThePromptOrClipsTheRidgesAndPressesTheSealOnce) {
  auto scene = [](double t, bool terminal) {
    RecordingCanvas c;
    InkArt::DrawConnectScene(c, t, terminal);
    // Each scene drawn here also proves that its saved canvas states, for the clip and the seal's
    // transforms, were given back.
    EXPECT_EQ(c.depth, 0);
    return c;
  };
  auto strokesOf = [](const RecordingCanvas& c, double width) {
    int n = 0;
    // The width singles out the prompt: the brushed circle is recorded as lines, not paths, and
    // the seal's glyph is far thinner at 0.09 * 26 = 2.34.
    for (const auto& d : c.drawn) n += d.kind == Drawn::Kind::Path && d.stroke && d.penWidth == width;
    return n;
  };
  // Finds the stamp by its red, green and blue alone, because its alpha still grows while it is
  // being pressed.
  auto sealed = [](const RecordingCanvas& c) -> std::optional<QRectF> {
    for (const auto& d : c.drawn)
      if (d.fill && (*d.fill & 0xFFFFFFu) == (InkArt::Seal[1] & 0xFFFFFFu)) return d.bounds;
    return std::nullopt;
  };
  // The chevron alone at first, the underscore from 0.86 s on; the plain scene has neither.
  EXPECT_EQ(strokesOf(scene(0.5, true), 9), 1);
  // At 1.0 s the prompt's progress is 1.3 * 1.0 / 1.8 = 0.72, past the 0.62 at which the
  // underscore begins; at 0.5 s it is 0.36.
  EXPECT_EQ(strokesOf(scene(1.0, true), 9), 2);
  RecordingCanvas plain = scene(1.0, false);
  EXPECT_EQ(strokesOf(plain, 9), 0);
  EXPECT_EQ(plain.clips, 1) << "the ridges in a circle";
  EXPECT_EQ(scene(1.0, true).clips, 0);

  EXPECT_FALSE(sealed(scene(0.99, false)));
  // 30 s lies several cycles on, so an equal stamp shows that the seal follows the scene's time
  // and not the cycle's.
  auto pressing = sealed(scene(1.1, false)), pressed = sealed(scene(1.2, false)), later = sealed(scene(30, false));
  ASSERT_TRUE(pressing && pressed && later);
  EXPECT_GT(pressing->width(), pressed->width()) << "shrinking onto the paper";
  EXPECT_EQ(*pressed, *later) << "and it stays";
  // In the 24-unit box the turned corners reach from -9.151 at the top left to 9.364 at the bottom
  // right, 18.515 in all; at size 26 that is about 20.06.
  EXPECT_NEAR(pressed->width(), 18.515 * 26 / 24, 0.05) << "the stamp turned by -4°";

  // The ensō restarts every 3.4 s, brushed over 1.8 s and faded out by the end of the cycle.
  EXPECT_EQ(Lines(scene(1.5, false)), Lines(scene(1.5 + 3.4, false)));
  // 1.5 / 1.8 of 48 strokes is 40. At 2.5 s the circle is whole and its fade, which starts at 2.9
  // s, has not begun.
  EXPECT_EQ(Lines(scene(1.5, false)), 40);
  EXPECT_EQ(Lines(scene(2.5, false)), 48);
  EXPECT_EQ(Lines(scene(3.4 + 0.001, false)), 0);
  EXPECT_EQ(Lines(scene(3.39, false)), 0) << "faded out: 0.01 or less draws nothing";
}

TEST(InkArt, StepMarksAreBlotsAndATurningRing) {
  auto mark = [](int step, double t) {
    RecordingCanvas c;
    InkArt::DrawStepMark(c, {50, 50}, step, 2, 0xFF445566u, t, false);
    return c;
  };
  // The current step is 2 in each of these, so step 0 is done and step 4 pending.
  RecordingCanvas done = mark(0, 0), pending = mark(4, 0), current = mark(2, 0), turned = mark(2, 0.5);
  ASSERT_EQ(done.drawn.size(), 1u);
  EXPECT_EQ(done.drawn[0].fillKind, Brush::Kind::Radial);
  EXPECT_EQ(done.drawn[0].stops[0].second, InkArt::Ink[1]);
  EXPECT_DOUBLE_EQ(done.drawn[0].bounds.width(), 13);
  ASSERT_EQ(pending.drawn.size(), 1u);
  // 255 * 0.7 = 178.5 is cut to 178; the colour's own alpha is replaced, not multiplied.
  EXPECT_EQ(pending.drawn[0].stops[0].second, (uint32_t(int(255 * 0.7)) << 24) | 0x445566u);
  EXPECT_LT(pending.drawn[0].bounds.width(), done.drawn[0].bounds.width());
  // 0.85 of 48 strokes is 40.8, cut to 40, which leaves the ring open so that its turning shows.
  EXPECT_EQ(Lines(current), 40);
  QPointF a = current.drawn[0].path.elementAt(0), b = turned.drawn[0].path.elementAt(0);
  // The first stroke starts at 0° and at 80°, so the difference of the two atan2 results does not
  // wrap.
  EXPECT_NEAR(std::atan2(b.y() - 50, b.x() - 50) - std::atan2(a.y() - 50, a.x() - 50), 80 * M_PI / 180, 1e-9)
      << "160° a second";
}

TEST(InkArt, TheBackdropHasPaperFibresOnlyInTheLightMode) {
  for (bool light : {true, false}) {
    RecordingCanvas c;
    InkArt::DrawBackdrop(c, {800, 500}, light);
    EXPECT_EQ(Lines(c), light ? 260 : 0);
    int ridges = 0;
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Path) {
        ++ridges;
        // The first ridge's band starts at 320 + 0.18 * 180 = 352.4, so even a curve swelling 6
        // units above its peak stays within the lowest 180 units.
        EXPECT_GE(d.bounds.top(), 500 - 180);
        EXPECT_EQ(d.stops[0].second & 0xFFFFFFu, (light ? InkArt::Ink[0] : InkArt::DarkRidge) & 0xFFFFFFu);
      }
    EXPECT_EQ(ridges, 3);
  }
}

struct InkRender : ::testing::Test, Tests::WithKitApp {};

TEST_F(InkRender, TheScenesAndTheBackdropRender) {
  // At 2.2 s the seal is down and the circle is complete but not yet fading. The images have two
  // pixels per scene unit, hence the factor 2 in the sampled points.
  QImage plain = Tests::RenderScene([](Canvas& c) { InkArt::DrawConnectScene(c, 2.2, false); }, 0xFF1B1D22u,
                                    "ink_connecting");
  QImage terminal = Tests::RenderScene([](Canvas& c) { InkArt::DrawConnectScene(c, 2.2, true); }, 0xFF1B1D22u,
                                       "ink_connecting_terminal");
  // The seal at its place, the brushed circle's left side, and the ridges inside the circle.
  QColor seal = plain.pixelColor(int(2 * (158.36 - 7)), int(2 * (136.64 + 7)));
  EXPECT_GT(seal.red(), 180);
  EXPECT_LT(seal.green(), 120);
  // 48 is 110 - 62, the ring's leftmost point. It lies 290° along the 300° arc, so it is painted
  // only once the circle is nearly complete.
  EXPECT_GT(plain.pixelColor(2 * 48, 2 * 92).lightness(), 150) << "the ensō";
  EXPECT_NE(plain.pixelColor(2 * 110, 2 * 140), QColor(0xFF1B1D22u)) << "ridges";
  // The same point, inside the ring, stays background here because a terminal scene has the prompt
  // in place of the ridges.
  EXPECT_EQ(terminal.pixelColor(2 * 110, 2 * 140), QColor(0xFF1B1D22u));
  QImage back = Tests::RenderPicture([](Canvas& c) { InkArt::DrawBackdrop(c, {600, 400}, true); },
                                     {600, 400}, 0xFFF3EEE2u, "ink_backdrop_light");
  auto row = [&](int y) {
    double sum = 0;
    for (int x = 0; x < back.width(); ++x) sum += back.pixelColor(x, y).lightness();
    return sum / back.width();
  };
  // Fibres are scattered over both rows alike, but only row 370 lies in the ridges' band, which
  // starts at 400 - 180 = 220.
  EXPECT_LT(row(370), row(100) - 5) << "ridges at the foot";
}

}  // namespace
}  // namespace Pylonar::Designs
