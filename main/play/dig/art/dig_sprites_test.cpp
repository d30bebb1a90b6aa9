// The fossil pictures over small generated sheets, and the fossil design's painters, on the
// recording canvas and in offscreen renders.
#include "main/play/dig/art/dig_sprites.h"

#include <gtest/gtest.h>

#include <QPainter>

#include "main/designs/art/recording_canvas_test.h"
#include "main/play/dig/dig_kinds.h"
#include "main/play/dig/art/fossil_design_art.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Play::Fossils {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

// Sprite pixels of a kind's cell: colour 0xFF0000kk over its whole size; the piece map numbers
// the picture in bands from the left (1..pieces), its top row is the outline (255) and its top
// left pixel is half transparent. One pixel of kind 2 lies outside every piece (0).
struct Fixture {
  QImage sheet{DigSprites::SheetW, DigSprites::SheetH, QImage::Format_ARGB32};
  QImage pieces{DigSprites::SheetW, DigSprites::SheetH, QImage::Format_Grayscale8};
  Fixture() {
    sheet.fill(0);
    pieces.fill(0);
    for (const DigKind& k : DigKinds::All()) {
      const int i = k.Id - 1, ox = i % 15 * 118, oy = i / 15 * 82;
      const QSize s = DigSprites::SizeOf(k.Id);
      for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) {
          sheet.setPixel(ox + x, oy + y, 0xFF000000u | uint32_t(k.Id));
          const int v = y == 0 ? 255 : 1 + x * k.Pieces / s.width();
          pieces.setPixel(ox + x, oy + y, qRgb(v, v, v));
        }
      sheet.setPixel(ox, oy, 0x80000000u | uint32_t(k.Id));
    }
    pieces.setPixel(118 + 3, 5, qRgb(0, 0, 0));
  }
};

class DigSpritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tests::KitApp();
    Fixture f;
    DigSprites::ReplaceSheets(f.sheet, f.pieces);
  }
  static std::vector<Drawn> Images(const RecordingCanvas& c) {
    std::vector<Drawn> out;
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Image) out.push_back(d);
    return out;
  }
};

TEST(DigSpritesTable, SizesAndMasks) {
  EXPECT_EQ(DigSprites::SizeOf(60), QSize(106, 82));
  EXPECT_EQ(DigSprites::SizeOf(0), DigSprites::SizeOf(1));
  EXPECT_EQ(DigSprites::SizeOf(61), DigSprites::SizeOf(60));
  EXPECT_EQ(DigSprites::FullMask(15), 63);
  EXPECT_EQ(DigSprites::FullMask(11), 7);
  EXPECT_EQ(DigSprites::FullMask(0), 1);
}

TEST_F(DigSpritesTest, PixelsShowFoundPiecesAndTintsDropTheOutline) {
  constexpr uint32_t Base = 0xFF112233u, Tint = 0x80FF0000u;
  const QSize s = DigSprites::SizeOf(11);  // three pieces, 47 wide
  auto at = [&](const std::vector<uint32_t>& px, int x, int y) { return px[size_t(y * s.width() + x)]; };
  const auto none = *DigSprites::Pixels(11, 0, Base, 0);
  EXPECT_EQ(at(none, 5, 0), Base) << "the outline waits for a first piece";
  EXPECT_EQ(at(none, 5, 10), Base);
  const auto first = *DigSprites::Pixels(11, 0b001, Base, 0);
  EXPECT_EQ(at(first, 5, 0), 0xFF00000Bu);
  EXPECT_EQ(at(first, 5, 10), 0xFF00000Bu);
  EXPECT_EQ(at(first, 40, 10), Base);
  EXPECT_EQ(at(first, 0, 0), 0x8000000Bu) << "the sprite's own alpha";
  const auto tinted = *DigSprites::Pixels(11, 0, Base, Tint);
  EXPECT_EQ(at(tinted, 5, 0), 0u) << "a tint clears the outline";
  EXPECT_EQ(at(tinted, 40, 10), 0x80FF0000u) << "and ignores the mask";
  EXPECT_EQ(at(tinted, 0, 1), 0x80FF0000u);
  // A sprite pixel that belongs to no piece takes the base colour.
  EXPECT_EQ((*DigSprites::Pixels(2, 1, Base, 0))[size_t(5 * DigSprites::SizeOf(2).width() + 3)], Base);
  EXPECT_EQ(DigSprites::Bitmap(11, 1, Base, 0), DigSprites::Bitmap(11, 1, Base, 0)) << "made once";
}

TEST_F(DigSpritesTest, DrawSnapsToWholePixelsAndCentres) {
  struct Case {
    int id;
    QRectF box;
    QRectF drawn;
  } cases[] = {
      {16, {6, 18, 20, 16}, {11, 18, 11, 16}},        // a third: no snapping below 1
      {16, {0, 0, 70.4, 105.6}, {3, 5, 64, 96}},      // 2.2 snaps to 2
      {16, {0, 0, 76.8, 115.2}, {0, 0, 77, 115}},     // 2.4 stays
      {60, {0, 0, 106, 82}, {0, 0, 106, 82}},
  };
  for (const Case& k : cases) {
    RecordingCanvas c;
    EXPECT_EQ(DigSprites::Draw(c, k.id, k.box), k.drawn) << k.id;
    ASSERT_EQ(Images(c).size(), 1u);
    EXPECT_EQ(Images(c)[0].bounds, k.drawn);
    EXPECT_EQ(c.depth, 0);
  }
  RecordingCanvas faint, strong;
  EXPECT_EQ(DigSprites::Draw(faint, 16, {0, 0, 10, 10}, std::nullopt, 0.003), QRectF(0, 0, 10, 10));
  EXPECT_TRUE(faint.drawn.empty());
  DigSprites::Draw(strong, 16, {0, 0, 10, 10}, std::nullopt, 1.5);
  EXPECT_EQ(Images(strong)[0].opacity, 1);
}

TEST_F(DigSpritesTest, MasksNarrowUntintedDrawsOnly) {
  RecordingCanvas c;
  DigSprites::Draw(c, 11, {0, 0, 47, 52}, 0b1001);  // bit 3 is beyond the kind's pieces
  DigSprites::Draw(c, 11, {0, 0, 47, 52}, 0b0001);
  DigSprites::Draw(c, 11, {0, 0, 47, 52}, 0b0001, 1, 0xFF000000u);
  DigSprites::Draw(c, 11, {0, 0, 47, 52}, 0b0111, 1, 0xFF000000u);
  DigSprites::Draw(c, 11, {0, 0, 47, 52}, 0b0111, 1, 0u);  // a tint of 0 is none
  const auto img = Images(c);
  ASSERT_EQ(img.size(), 5u);
  EXPECT_EQ(img[0].image, img[1].image);
  EXPECT_EQ(img[2].image, img[3].image);
  EXPECT_NE(img[4].image, img[3].image);
  EXPECT_NE(img[4].image, img[1].image);
}

TEST(DigSpritesMissing, NoSheetsDrawNothing) {
  Tests::KitApp();
  Fixture f;
  DigSprites::ReplaceSheets(f.sheet, QImage());
  RecordingCanvas c;
  EXPECT_EQ(DigSprites::Draw(c, 9, {1, 2, 30, 30}), QRectF(1, 2, 30, 30));
  EXPECT_TRUE(c.drawn.empty());
  DigSprites::ReplaceSheets(f.sheet, f.pieces.copy(0, 0, 1000, DigSprites::SheetH));
  EXPECT_FALSE(DigSprites::Pixels(9, 1, 0, 0)) << "a piece map too small for its cells counts as missing";
  // The program's own sheets cover every cell, and every picture uses exactly its pieces.
  QImage sheet(DigSprites::SheetAsset), pieces(DigSprites::PieceAsset);
  ASSERT_EQ(sheet.size(), QSize(1770, 328));
  ASSERT_EQ(pieces.size(), QSize(1770, 328));
  DigSprites::ReplaceSheets(sheet, pieces);
  for (const DigKind& k : DigKinds::All()) {
    const auto whole = *DigSprites::Pixels(k.Id, DigSprites::FullMask(k.Id), 0xFF00FF00u, 0);
    const auto empty = *DigSprites::Pixels(k.Id, 1, 0xFF00FF00u, 0);
    int base = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
      EXPECT_NE(whole[i], 0xFF00FF00u) << "kind " << k.Id << " has a pixel of no piece";
      base += empty[i] == 0xFF00FF00u;
    }
    if (k.Pieces > 1) {
      EXPECT_GT(base, 0) << k.Id;
    }
  }
}

}  // namespace
}  // namespace Pylonar::Play::Fossils
