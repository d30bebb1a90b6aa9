/*
 * Tests the sprite kit on a synthetic sheet, so the results don't hang on the real artwork. Most
 * tests replay a drawing call into a recording canvas, then compare the images, bounds, opacities
 * and order it noted. The canvas depth is checked to be back at 0 wherever a balanced push and pop
 * matters. The last two tests need no sheet, as they cover the helpers and the vector pictures.
 */
#include "main/play/bugs/art/bug_sprites.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "main/designs/art/recording_canvas_test.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Play::Bugs {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

// A sheet of the real layout: each cell's sprite area in an opaque colour of its own, with a
// half-transparent pixel at its top-left corner.
QImage FixtureSheet() {
  QImage sheet(BugSprites::Columns * BugSprites::PitchX, BugSprites::Rows * BugSprites::PitchY,
               QImage::Format_ARGB32_Premultiplied);
  sheet.fill(0);
  // The kind sits in the blue channel, and 72 · 3 = 216 still fits in a byte, so each sprite's
  // colour is unique.
  for (int kind = 1; kind <= 72; ++kind) {
    const QRect cell = BugSprites::Cell(kind);
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x <= cell.right(); ++x) sheet.setPixel(x, y, 0xFF000000u | uint32_t(kind * 3));
    // The colour channels stay below the alpha of 0x80, as a premultiplied pixel requires.
    sheet.setPixel(cell.topLeft(), 0x80402010u);
  }
  return sheet;
}

class BugSpritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tests::KitApp();
    // The sheet state outlives a test, so it is installed afresh each time. That also clears old
    // silhouettes and undoes any missing sheet set by an earlier test.
    BugSprites::ReplaceSheet(FixtureSheet());
  }
  static std::vector<Drawn> Images(const RecordingCanvas& c) {
    std::vector<Drawn> out;
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Image) out.push_back(d);
    return out;
  }
};

TEST_F(BugSpritesTest, ASpriteIsScaledByWholeNumbersWhenThatCostsLittleAndCentredInItsBox) {
  // The cases cover a scale snapped down to a whole number, a shrunken sprite where no snapping
  // applies, and an exact fit. In the second, x is 20 − 18.8 = 1.2, rounded to 1.
  struct Case {
    int kind;
    QRectF box;
    QRectF drawn;
  } cases[] = {
      {1, {10, 20, 100, 100}, {13, 27, 94, 86}},  // 47 × 43: s 2.128 → 2
      {29, {0, 0, 40, 40}, {1, 0, 38, 40}},       // 47 × 50: s 0.8, 37.6 → 38
      {3, {0, 0, 43, 39}, {0, 0, 43, 39}},        // its own size
  };
  for (const auto& k : cases) {
    RecordingCanvas c;
    EXPECT_EQ(BugSprites::DrawBug(c, k.kind, k.box, 1), k.drawn) << k.kind;
    ASSERT_EQ(Images(c).size(), 1u);
    EXPECT_EQ(Images(c)[0].bounds, k.drawn);
    EXPECT_EQ(Images(c)[0].source, QRectF(BugSprites::Cell(k.kind)));
    EXPECT_EQ(c.depth, 0);
  }
}

TEST_F(BugSpritesTest, KindsOutsideTheTableShowTheFirstOrLastSpriteAndFaintOnesNothing) {
  for (int kind : {0, -5}) EXPECT_EQ(BugSprites::Cell(kind), BugSprites::Cell(1));
  // Kind 73 is clamped to index 71, the last column of the last row, whose sprite is 47 × 46.
  for (int kind : {73, 500}) EXPECT_EQ(BugSprites::Cell(kind), QRect(11 * 47, 5 * 50, 47, 46));
  const QRectF box(0, 0, 50, 50);
  // The limit 0.003 itself draws nothing and 0.0031 does. NaN and negative values also draw
  // nothing, while 1.7 is clamped to 1.
  struct Case {
    double opacity;
    bool drawn;
    double drawnAt;
  } cases[] = {{0.003, false, 0}, {0.0031, true, 0.0031}, {1.7, true, 1}, {std::nan(""), false, 0}, {-1, false, 0}};
  for (const auto& k : cases) {
    RecordingCanvas c;
    const QRectF r = BugSprites::DrawBug(c, 5, box, k.opacity);
    ASSERT_EQ(Images(c).size(), k.drawn ? 1u : 0u) << k.opacity;
    if (k.drawn) EXPECT_DOUBLE_EQ(Images(c)[0].opacity, k.drawnAt);
    else EXPECT_EQ(r, box) << "nothing drawn gives the box back";
  }
}

TEST_F(BugSpritesTest, ASilhouetteTakesTheTintButKeepsEachPixelsAlpha) {
  const QImage* tinted = BugSprites::Tinted(0x20FF8000u);
  ASSERT_NE(tinted, nullptr);
  // Equal pointers show that the second call found the stored copy and didn't build another.
  EXPECT_EQ(BugSprites::Tinted(0x20FF8000u), tinted) << "made once per colour";
  const QRect cell = BugSprites::Cell(7);
  // The corner pixel is read straight from the scan line to compare its stored, premultiplied
  // bytes.
  const uint32_t solid = tinted->pixel(cell.center()), edge = reinterpret_cast<const uint32_t*>(
                                                                 tinted->constScanLine(cell.top()))[cell.left()];
  EXPECT_EQ(solid, 0xFFFF8000u) << "the tint's own alpha is ignored";
  // At alpha 0x80 the red 0xFF becomes 0x80 and the green 0x80 becomes 128 · 128 / 255 = 64, or
  // 0x40.
  EXPECT_EQ(edge, 0x80000000u | (255u * 0x80 / 255) << 16 | (0x80u * 0x80 / 255) << 8) << std::hex << edge;
  // QRect's right and bottom are inclusive, so one step past both lands in the gap below the
  // neighbouring sprite, which is 43 high like this one.
  EXPECT_EQ(tinted->pixel(cell.right() + 1, cell.bottom() + 1) >> 24, 0u) << "outside the sprites stays clear";
}

TEST_F(BugSpritesTest, WithoutASheetSpritesDrawNothingButBeadsStillShow) {
  // One sheet is null and the other, at 100 × 100, is below the required 564 × 300. Both must end
  // up as no sheet.
  for (const QImage& missing : {QImage(), QImage(100, 100, QImage::Format_ARGB32_Premultiplied)}) {
    BugSprites::ReplaceSheet(missing);
    EXPECT_EQ(BugSprites::Sheet(), nullptr) << "a sheet smaller than its cells counts as missing";
    EXPECT_EQ(BugSprites::Tinted(0xFF000000u), nullptr);
    RecordingCanvas c;
    const QRectF box(10, 10, 48, 48);
    BugSprites::DrawSpecimen(c, 3, box, 4, false, 1);
    EXPECT_TRUE(Images(c).empty());
    ASSERT_EQ(c.drawn.size(), 3u) << "the bead's shadow, disc and highlight";
    // With no sprite drawn the pin is placed on the box itself. A box 48 high gives u = 1, hence a
    // radius of 1.9.
    EXPECT_EQ(c.drawn[1].bounds.center(), QPointF(10 + 24, 10 + 48 * 0.36));
    EXPECT_NEAR(c.drawn[1].bounds.width(), 2 * 1.9, 1e-9);
    EXPECT_EQ(*c.drawn[1].fill, BugColors::BeadRare);
  }
}

TEST_F(BugSpritesTest, ASpecimenCastsTwoShadowsThenShowsItsSpriteAndBead) {
  RecordingCanvas c;
  const QRectF box(0, 0, 96, 96);
  BugSprites::DrawSpecimen(c, 1, box, 0, true, 1);
  const auto images = Images(c);
  ASSERT_EQ(images.size(), 3u);
  // Cache keys identify which image the canvas was given, the silhouette or the plain sheet,
  // without comparing pixels.
  const qint64 shadow = BugSprites::Tinted(BugColors::ShadowTint)->cacheKey();
  EXPECT_EQ(images[0].image, shadow);
  EXPECT_DOUBLE_EQ(images[0].opacity, 0.10);
  // The sprite's corner is (1, 5) and the shadow's 7.2 further, at (8.2, 12.2), which rounds to
  // (8, 12).
  EXPECT_EQ(images[0].bounds.topLeft() - images[2].bounds.topLeft(), QPointF(7, 7)) << "offset 3.6 u, u = 2, rounded";
  EXPECT_DOUBLE_EQ(images[1].opacity, 0.12);
  EXPECT_EQ(images[2].image, BugSprites::Sheet()->cacheKey());
  // The alpha is masked off because the highlight is drawn at 0.85 opacity.
  EXPECT_EQ(*c.drawn.back().fill & 0xFFFFFFu, 0xFFFFFFu) << "the bead's highlight last";
  EXPECT_EQ(*c.drawn[c.drawn.size() - 2].fill, BugColors::BeadGolden);
}

TEST(BugSpriteUtilities, BrushRotationPolygonAndTierLabels) {
  EXPECT_EQ(BugSprites::Brush(0xFF112233u, -0.2).opacity, 0);
  EXPECT_EQ(BugSprites::Brush(0xFF112233u, 1.5).opacity, 1);
  EXPECT_EQ(BugSprites::Brush(0xFF112233u, std::nan("")).opacity, 0);
  EXPECT_EQ(BugSprites::Brush(0xFF112233u, 0.4).colour, 0xFF112233u);

  const QPainterPath tri = BugSprites::Polygon([](QPainterPath& p) {
    p.moveTo(0, 0);
    p.lineTo(10, 0);
    p.lineTo(0, 10);
  });
  // One move, two lines and the closing line make four elements.
  EXPECT_EQ(tri.elementCount(), 4) << "closed back to its start";
  EXPECT_EQ(tri.currentPosition(), QPointF(0, 0));
  EXPECT_THROW(BugSprites::Polygon([](QPainterPath&) { throw std::runtime_error("bad"); }), std::runtime_error);

  // Names are clamped at both ends, whereas colours give every number outside 0..3 the same
  // default.
  EXPECT_EQ(BugSprites::TierName(-1), BugSprites::TierName(0));
  EXPECT_EQ(BugSprites::TierName(9), BugSprites::TierName(4));
  EXPECT_NE(BugSprites::TierName(3), BugSprites::TierName(4));
  EXPECT_EQ(BugSprites::TierColor(4), BugSprites::TierColor(-1));
  EXPECT_EQ(BugSprites::TierColor(7), BugSprites::TierColor(-1));
  EXPECT_NE(BugSprites::TierColor(3), BugSprites::TierColor(4));
  EXPECT_EQ(BugSprites::BeadColor(1, false), BugColors::BeadCommon);
  EXPECT_EQ(BugSprites::BeadColor(2, false), BugColors::BeadRare);
}

TEST(BugSpritePictures, TheNetCritterAndJunkDrawBalancedAndInPlace) {
  Tests::KitApp();
  RecordingCanvas net;
  BugSprites::DrawNet(net, {50, 50}, 100, 0, 1);
  ASSERT_FALSE(net.drawn.empty());
  EXPECT_EQ(net.drawn[0].bounds.top(), 70) << "the handle starts below the rim, r = 0.2 a";
  EXPECT_EQ(net.drawn[0].bounds.bottom(), 150);
  RecordingCanvas turned;
  BugSprites::DrawNet(turned, {50, 50}, 100, 90, 1);
  // The handle's far end at (50, 150) turns about (50, 50) to (−50, 50).
  EXPECT_NEAR(turned.drawn[0].bounds.left(), -50, 1e-9) << "turned a quarter clockwise the handle points left";
  EXPECT_EQ(turned.depth, 0);

  for (bool lit : {true, false}) {
    RecordingCanvas c;
    BugSprites::DrawCritter(c, {20, 20}, 10, lit, 0.3, 1);
    // Lit, it is a halo, a glow and a dark disc. Unlit, it is four wings and a body line.
    EXPECT_EQ(c.drawn.size(), lit ? 3u : 5u);
    EXPECT_EQ(c.depth, 0);
  }
  RecordingCanvas still;
  BugSprites::DrawCritter(still, {20, 20}, 10, false, 0, 1);
  EXPECT_NEAR(still.drawn[0].bounds.width(), 0.35 * 10, 1e-9) << "wings folded to 35 % at t = 0";

  const QRectF box(0, 0, 80, 80);
  // Numbers 5 and 6 both reach the default pebble.
  for (int junk = 0; junk <= 6; ++junk) {
    RecordingCanvas c;
    BugSprites::DrawJunk(c, junk, box);
    EXPECT_FALSE(c.drawn.empty()) << junk;
    EXPECT_EQ(c.depth, 0) << junk;
    EXPECT_TRUE(box.adjusted(-1, -1, 1, 1).contains(c.Extent())) << junk;
  }
}

}  // namespace
}  // namespace Pylonar::Play::Bugs
