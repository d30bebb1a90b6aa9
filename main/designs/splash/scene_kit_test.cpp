#include "main/designs/splash/scene_kit.h"

#include <gtest/gtest.h>

#include <QPainter>

#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/splash/splash_test_frames.h"

namespace Pylonar::UI::Splash {
namespace {

using Designs::Brush;
using Designs::Canvas;
using Tests::RecordingCanvas;

TEST(SceneKit, ScatterRepeatsItsLayout) {
  EXPECT_TRUE(Scatter(0, 7).empty());
  const auto a = Scatter(40, 31);
  ASSERT_EQ(a.size(), 40u);
  EXPECT_EQ(a, Scatter(40, 31));
  EXPECT_NE(a, Scatter(40, 32));
  // A longer scatter starts with the shorter one: each record takes five draws.
  EXPECT_EQ(std::vector<Scattered>(a.begin(), a.begin() + 10), Scatter(10, 31));
  for (const Scattered& s : a) {
    for (float v : {s.a, s.b, s.c, s.d}) EXPECT_TRUE(v >= 0 && v < 1);
    EXPECT_TRUE(s.phase >= 0 && s.phase < 6.28f);
  }
  // The first draw of the generator seeded 31 is the first record's a.
  Designs::SeededRandom r(31);
  EXPECT_FLOAT_EQ(a[0].a, float(r.NextDouble()));
}

// Two overlapping red discs, through a faded layer or directly.
void TwoDiscs(Canvas& c) {
  c.Disc({30, 30}, 20, Brush::Solid(0xFFFF0000));
  c.Disc({50, 30}, 20, Brush::Solid(0xFFFF0000));
}

TEST(SceneKit, AFadedLayerHasOneOpacityWhereShapesOverlap) {
  Tests::KitApp();
  const QImage img = Tests::RenderPicture(
      [](Canvas& c) { DrawFaded(c, QRectF(5.5, 5.5, 70, 50), 0.5, TwoDiscs); }, {90, 70}, 0xFF000000, "faded-discs");
  const QRgb single = img.pixel(20, 30), both = img.pixel(40, 30);
  EXPECT_NEAR(qRed(single), 127, 3);
  EXPECT_EQ(qRed(both), qRed(single));
  EXPECT_EQ(qRed(img.pixel(85, 30)), 0);

  // Through the recording canvas: one picture at the opacity, or the shapes themselves.
  RecordingCanvas faded;
  DrawFaded(faded, QRectF(10, 10, 70, 50), 0.5, TwoDiscs);
  ASSERT_EQ(faded.drawn.size(), 1u);
  EXPECT_EQ(faded.drawn[0].kind, Tests::Drawn::Kind::Image);
  EXPECT_DOUBLE_EQ(faded.drawn[0].opacity, 0.5);
  EXPECT_EQ(faded.drawn[0].bounds, QRectF(9, 9, 72, 52));
  EXPECT_EQ(faded.depth, 0);
  RecordingCanvas direct, drawnAsIs;
  DrawFaded(direct, QRectF(10, 10, 70, 50), 0.99, TwoDiscs);
  TwoDiscs(drawnAsIs);
  EXPECT_EQ(Tests::Shapes(direct), Tests::Shapes(drawnAsIs));
  struct Nothing {
    QRectF box;
    double alpha;
  } nothing[] = {{{10, 10, 0.9, 50}, 1}, {{10, 10, 70, 0.5}, 0.5}, {{10, 10, 70, 50}, 0.01}};
  for (const auto& n : nothing) {
    RecordingCanvas c;
    DrawFaded(c, n.box, n.alpha, TwoDiscs);
    EXPECT_TRUE(c.drawn.empty()) << n.alpha;
  }
}

TEST(SceneKit, FillIconPlacesTheUnitBoxByCentreSizeAndTurn) {
  QPainterPath bar;  // the top half of a 10 × 10 box
  bar.addRect(0, 0, 10, 5);
  RecordingCanvas c;
  FillIcon(c, bar, 10, 100, 50, 10, 0xFF00FF00, 1, 0);
  FillIcon(c, bar, 10, 100, 50, 20, 0xFF00FF00, 0.5, 90);
  FillIcon(c, bar, 10, 100, 50, 0.4, 0xFF00FF00, 1, 0);
  FillIcon(c, bar, 10, 100, 50, 10, 0xFF00FF00, 0.01, 0);
  ASSERT_EQ(c.drawn.size(), 2u);
  EXPECT_EQ(c.drawn[0].bounds, QRectF(95, 45, 10, 5));
  EXPECT_EQ(*c.drawn[0].fill, 0xFF00FF00u);
  // Twice the size, turned clockwise: the top half becomes the right half.
  const QRectF turned = c.drawn[1].bounds;
  EXPECT_NEAR(turned.left(), 100, 1e-9);
  EXPECT_NEAR(turned.right(), 110, 1e-9);
  EXPECT_NEAR(turned.top(), 40, 1e-9);
  EXPECT_NEAR(turned.bottom(), 60, 1e-9);
  EXPECT_EQ(*c.drawn[1].fill >> 24, 127u);
  EXPECT_EQ(c.depth, 0);
}

TEST(SceneKit, TextsAnchorAtTheirPoint) {
  Tests::KitApp();
  const QFont font = PixelFont("DejaVu Sans", 15, true);
  RecordingCanvas c;
  DrawCenteredText(c, "Hello", font, 0xFF102030, 200, 40, 0.5);
  DrawCenteredText(c, "gone", font, 0xFF102030, 200, 40, 0.01);
  DrawCenteredText(c, "", font, 0xFF102030, 200, 40, 1);
  TextAt(c, "Left", font, {30, 60}, 0xFF102030);
  ASSERT_EQ(c.drawn.size(), 2u);
  EXPECT_NEAR(c.drawn[0].bounds.center().x(), 200, 1e-9);
  EXPECT_NEAR(c.drawn[0].bounds.top(), 40, 1e-9);
  EXPECT_EQ(*c.drawn[0].fill, 0x7F102030u);
  EXPECT_NEAR(c.drawn[1].bounds.left(), 30, 1e-9);
  EXPECT_NEAR(c.drawn[1].bounds.top(), 60, 1e-9);
}

TEST(SceneKit, RisingMotesAreSeededAndRise) {
  const QRectF r(20, 20, 380, 300);
  RecordingCanvas none, a, b, later;
  DrawRisingMotes(none, r, 1, 0xFFFFFFFF, 0, 90, 1);
  EXPECT_TRUE(none.drawn.empty());
  DrawRisingMotes(a, r, 0.8, 0xFFFFFFFF, 30, 90, 1);
  DrawRisingMotes(b, r, 0.8, 0xFFFFFFFF, 30, 90, 1);
  DrawRisingMotes(later, r, 1.8, 0xFFFFFFFF, 30, 90, 1);
  EXPECT_EQ(Tests::Shapes(a), Tests::Shapes(b));
  ASSERT_EQ(a.drawn.size(), 30u);
  ASSERT_EQ(later.drawn.size(), 30u);
  // Particle 0 (a dot) rises 5 units a second; particle 1 (a larger dot) 15.
  EXPECT_NEAR(a.drawn[0].bounds.center().y() - later.drawn[0].bounds.center().y(), 5, 1e-6);
  EXPECT_NEAR(a.drawn[1].bounds.center().y() - later.drawn[1].bounds.center().y(), 15, 1e-6);
  EXPECT_NEAR(a.drawn[1].bounds.width(), 3.2, 1e-9);
  // Nothing at the very start: every particle is still fading in from zero.
  RecordingCanvas start;
  DrawRisingMotes(start, r, 0, 0xFFFFFFFF, 30, 90, 1);
  EXPECT_TRUE(start.drawn.empty());
}

}  // namespace
}  // namespace Pylonar::UI::Splash
