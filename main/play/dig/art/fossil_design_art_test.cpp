// The fossil design's painters on the recording canvas and in offscreen renders.
#include "main/play/dig/art/fossil_design_art.h"

#include <gtest/gtest.h>

#include "main/designs/art/fossil_art.h"
#include "main/designs/art/pattern_art.h"
#include "main/designs/art/recording_canvas_test.h"
#include "main/play/dig/art/dig_sprites.h"
#include "main/kit/kit_test_app.h"
#include "testsupport/picture_check.h"

namespace Pylonar::Play::Fossils {
namespace {

using Designs::FossilArt;
using Designs::FossilStepArt;
using Tests::Drawn;
using Tests::RecordingCanvas;

// Paints into recording canvases or offscreen images, so these tests need the application object
// and loaded fossil sheets, but no window.
class FossilDesignArtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tests::KitApp();
    // The sheets are installed by hand because the marker's outline stays null until the fossil
    // pictures are there, and the image counts below depend on them.
    DigSprites::ReplaceSheets(QImage(DigSprites::SheetAsset), QImage(DigSprites::PieceAsset));
  }
  // Keeps the image calls in drawing order, so a test can count fossils without counting panels,
  // lines and dirt.
  static std::vector<Drawn> Images(const RecordingCanvas& c) {
    std::vector<Drawn> out;
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Image) out.push_back(d);
    return out;
  }
};

// Channels are truncated, not rounded: halfway between 0 and 255 is 127.5, which gives 0x7F. The
// result is opaque whatever alpha the inputs carry. The last case shows that t is not clamped:
// blue becomes 255 + 127.5 = 382, and its low byte is 0x7E.
TEST(FossilArt, Blend) {
  struct Case {
    uint32_t a, b;
    double t;
    uint32_t out;
  } cases[] = {{0xFF000000u, 0xFFFFFFFFu, 0.5, 0xFF7F7F7Fu}, {0x00000000u, 0x00FFFFFFu, 0.5, 0xFF7F7F7Fu},
               {0xFF102030u, 0xFFA0B0C0u, 0, 0xFF102030u},  {0xFF102030u, 0x10A0B0C0u, 1, 0xFFA0B0C0u},
               {0xFF0000FFu, 0xFF000000u, -0.5, 0xFF00007Eu}};
  for (const Case& k : cases) EXPECT_EQ(FossilArt::Blend(k.a, k.b, k.t), k.out) << k.t;
}

TEST(FossilStepArt, DottedOutlineMarksEverySecondEdgeCell) {
  // A 4 × 3 block: its middle cells (1, 1) and (2, 1) are inside, all others on its edge.
  const std::vector<uint32_t> cells(12, 0xFF000000u);
  const auto dots = FossilStepArt::DottedOutline(cells, 4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      // Ten of the twelve cells lie on the edge, and the even sum of x and y keeps five: (0, 0),
      // (2, 0), (3, 1), (0, 2) and (2, 2).
      const bool edge = !(y == 1 && (x == 1 || x == 2));
      EXPECT_EQ(dots[size_t(y * 4 + x)], edge && (x + y) % 2 == 0 ? FossilStepArt::OutlineDot : 0u) << x << "," << y;
    }
  // Coordinates beyond the picture read as clear, which agrees with a block filling its whole
  // picture still having an edge.
  EXPECT_FALSE(FossilStepArt::IsSet(-1, 0, cells, 4, 3));
  EXPECT_FALSE(FossilStepArt::IsSet(4, 0, cells, 4, 3));
  EXPECT_FALSE(FossilStepArt::IsSet(0, 0, {0x00FFFFFFu}, 1, 1)) << "alpha 0 counts as clear";
}

// The masks gain one low bit per stage, 1, 3, 7, and 7 is the full mask of the three-piece
// SceneKind. The samples fit stages of 0.8 s whose fade starts at 0.25 and grows by 0.625 a
// second: t = 1.0 is 0.2 s into the second stage, so 0.25 + 0.125 = 0.375.
TEST(FossilDesignScene, StagesUncoverThreeRegions) {
  struct Case {
    double t;
    int mask;
    double fade;
  } cases[] = {{0, 1, 0.25}, {0.4, 1, 0.5}, {1.0, 3, 0.375}, {1.6, 7, 0}, {9, 7, 0}};
  for (const Case& k : cases) {
    const auto [mask, fade] = FossilDesignArt::SceneStage(k.t);
    EXPECT_EQ(mask, k.mask) << k.t;
    EXPECT_NEAR(fade, k.fade, 1e-12) << k.t;
  }
}

TEST_F(FossilDesignArtTest, CaseMiniAndBackdrop) {
  RecordingCanvas empty;
  FossilDesignArt::DrawCase(empty, {0, 0, 100, 50}, {}, 1);
  EXPECT_TRUE(Images(empty).empty()) << "a case without kinds has no fossil";
  // The depth must be back at 0 even on the path that draws no fossil.
  EXPECT_EQ(empty.depth, 0);

  RecordingCanvas one;
  FossilDesignArt::DrawCase(one, {0, 0, 100, 50}, {9}, 1);
  ASSERT_EQ(Images(one).size(), 1u);
  // The inner panel is 92 × 37 at (4, 4): a square of 0.86 × 37 standing on its floor line.
  EXPECT_NEAR(Images(one)[0].bounds.center().x(), 50, 1);

  RecordingCanvas mini;
  FossilDesignArt::DrawMini(mini, {200, 100});
  // The frame is taken as the second recorded call, so drawing something earlier in DrawMini moves
  // this index. For a height of 100 the frame is 38 high, 38 × 2.1 = 79.8 wide, and ends 4 above
  // the bottom.
  const QRectF frame = mini.drawn[1].bounds;
  EXPECT_NEAR(frame.height(), 38, 1e-9);
  EXPECT_NEAR(frame.width(), 79.8, 1e-9);
  EXPECT_NEAR(frame.bottom(), 96, 1e-9);
  EXPECT_EQ(Images(mini).size(), 3u);

  for (bool light : {true, false}) {
    RecordingCanvas back;
    FossilDesignArt::DrawBackdrop(back, {400, 300}, light);
    const uint32_t dot = Designs::PatternArt::GridColour(light);
    // The grid colour keeps its hue and has its alpha scaled down with truncation. An opaque
    // colour would get 255 × 0.11 = 28 on light and 255 × 0.07 = 17 on dark.
    const uint32_t alpha = uint32_t(double(dot >> 24) * (light ? 0.11 : 0.07));
    EXPECT_FALSE(back.FilledWith((dot & 0x00FFFFFFu) | alpha << 24).empty()) << light;
  }
}

TEST_F(FossilDesignArtTest, StepMarksPerState) {
  RecordingCanvas done, now, later;
  // With current at 1, steps 0, 1 and 2 cover the three states: before, at and after the current
  // step.
  FossilDesignArt::DrawStepMark(done, {50, 50}, 0, 1, 0);
  FossilDesignArt::DrawStepMark(now, {50, 50}, 1, 1, 0);
  FossilDesignArt::DrawStepMark(later, {50, 50}, 2, 1, 0);
  ASSERT_EQ(Images(done).size(), 1u);
  // The current step is the one that clips, and it needs two images to show a half-buried fossil.
  EXPECT_EQ(now.clips, 1);
  EXPECT_EQ(Images(now).size(), 2u);
  EXPECT_GT(now.drawn.size(), 40u) << "the shovel and the dirt";
  ASSERT_EQ(Images(later).size(), 1u);
  const QSize s = DigSprites::SizeOf(FossilDesignArt::MarkKind);
  // A later step draws the outline at 4/7 of the sprite's size, so 7 sprite pixels cover 4 units.
  EXPECT_NEAR(Images(later)[0].bounds.width(), s.width() * 4.0 / 7, 1e-9);
  EXPECT_DOUBLE_EQ(Images(later)[0].opacity, 0.8);
  // Comparing the pointers proves that the second call returns the same picture instead of
  // building another.
  EXPECT_EQ(FossilDesignArt::OutlineBitmap(), FossilDesignArt::OutlineBitmap()) << "built once";
  for (auto* c : {&done, &now, &later}) EXPECT_EQ(c->depth, 0);
}

TEST_F(FossilDesignArtTest, ConnectSceneSignFollowsTheTerminalFlag) {
  // Both renders use the same moment, 0.4 s, so the animation is identical and any differing pixel
  // comes from the flag.
  const QImage desk = Tests::RenderScene([](Designs::Canvas& c) { FossilDesignArt::DrawConnectScene(c, 0.4, false); },
                                         0xFF202830u, "fossil-scene-desk");
  const QImage term = Tests::RenderScene([](Designs::Canvas& c) { FossilDesignArt::DrawConnectScene(c, 0.4, true); },
                                         0xFF202830u, "fossil-scene-terminal");
  // Only the sign's face differs (220-unit space drawn twice as large).
  const QRect sign(2 * 167, 2 * 32, 2 * 36, 2 * 24);
  // Differences are counted on both sides of the sign's rectangle: some must fall inside, or the
  // flag has no effect, and none outside.
  int inside = 0, outside = 0;
  for (int y = 0; y < desk.height(); ++y)
    for (int x = 0; x < desk.width(); ++x)
      if (desk.pixel(x, y) != term.pixel(x, y)) (sign.contains(x, y) ? inside : outside)++;
  EXPECT_GT(inside, 10);
  EXPECT_EQ(outside, 0);
  // The soil fills the lower part and the fossil shows in the middle of it.
  EXPECT_NE(desk.pixel(10, 380), 0xFF202830u);
  // Both pixels lie in one row, the first in the middle of the 440-pixel width and the other near
  // the left edge, so a plain soil row would fail.
  EXPECT_NE(desk.pixel(220, 280), desk.pixel(10, 280));
}

}  // namespace
}  // namespace Pylonar::Play::Fossils
