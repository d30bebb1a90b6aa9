/*
 * Checks the sprite and backdrop code in two ways: by reading pixels of the bitmaps and pixel
 * vectors it returns, and by drawing on a RecordingCanvas and inspecting the recorded bounds,
 * opacities and fills. Expected values are worked out by hand from the formulas, so a changed
 * constant there shows up here. The sprite and backdrop caches outlive a single test, so no test
 * may assume that they start empty.
 */
#include "main/play/adventure/art/adv_sprites.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "main/designs/art/recording_canvas_test.h"
#include "main/play/adventure/adv_rules.h"
#include "main/play/adventure/art/adv_noon_test.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Play {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

struct Sprites : ::testing::Test, Tests::WithKitApp {};

// The pointers lead into c.drawn, so they hold only while the canvas lives and nothing more is
// drawn on it.
std::vector<const Drawn*> Images(const RecordingCanvas& c) {
  std::vector<const Drawn*> out;
  for (const auto& d : c.drawn)
    if (d.kind == Drawn::Kind::Image) out.push_back(&d);
  return out;
}

TEST_F(Sprites, KeysBecomePaletteColoursAndTheSilhouetteWhitensEveryNonDot) {
  // The rows read "ab." and "z?a". With two palette entries only a and b have a colour, which
  // leaves one key for each way of staying transparent.
  const Spr s{3, 2, "ab.z?a", std::string("FF0000,00FF00")};
  const QImage normal = AdvSprites::Bitmap(s, std::nullopt, false);
  EXPECT_EQ(normal.pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(normal.pixel(1, 0), 0xFF00FF00u);
  EXPECT_EQ(normal.pixel(2, 0), 0u) << "a dot is transparent";
  EXPECT_EQ(normal.pixel(0, 1), 0u) << "z is past the palette's end";
  EXPECT_EQ(normal.pixel(1, 1), 0u) << "? is outside the key alphabet";
  const QImage white = AdvSprites::Bitmap(s, std::nullopt, true);
  EXPECT_EQ(white.pixel(2, 0), 0u) << "a dot stays transparent in the silhouette";
  EXPECT_EQ(white.pixel(0, 1), 0xFFFFFFFFu);
  EXPECT_EQ(white.pixel(1, 1), 0xFFFFFFFFu) << "unknown keys are white in the silhouette";
  // Another palette makes another bitmap of the same sprite.
  EXPECT_EQ(AdvSprites::Bitmap(s, std::string("0000FF"), false).pixel(0, 0), 0xFF0000FFu);
}

TEST_F(Sprites, BadArtworkIsRefused) {
  EXPECT_THROW(AdvSprites::Bitmap({3, 2, "ab", std::string("FF0000")}, std::nullopt, false), std::invalid_argument);
  // Only key a, the first entry, is used, yet the bad second entry throws because the palette is
  // parsed as a whole.
  EXPECT_THROW(AdvSprites::Bitmap({1, 1, "a", std::string("FF0000,XYZ")}, std::nullopt, false), std::invalid_argument);
  EXPECT_THROW(AdvSprites::ParsePalette("FF0000,,00FF00"), std::invalid_argument) << "empty parts count too";
  EXPECT_THROW(AdvSprites::CellOf(-1), std::out_of_range);
  // 178 - 128 = 50 lies past the end of the shiny table.
  EXPECT_THROW(AdvSprites::CellOf(178), std::out_of_range);
}

TEST_F(Sprites, CreatureIndexSpace) {
  const auto& art = AdvData::Sprites();
  EXPECT_EQ(AdvSprites::CellOf(3).sheet, &art.CreatureSheets[static_cast<size_t>(AdvData::CreatureSheetOf[3])]);
  EXPECT_EQ(*AdvSprites::CellOf(3).palette, art.CreaturePalettes[3]);
  // The special sheets start at 112, so 120 is entry 8.
  EXPECT_EQ(AdvSprites::CellOf(120).sheet, &art.SpecialSheets[8]);
  EXPECT_FALSE(AdvSprites::CellOf(127).palette.has_value());
  EXPECT_EQ(AdvSprites::CellOf(128).sheet, AdvSprites::CellOf(AdvData::ShinyBases[0]).sheet);
  EXPECT_EQ(*AdvSprites::CellOf(128).palette, art.ShinyPalettes[0]);
  EXPECT_EQ(AdvSprites::VariantOf(5), -1);
  // Base 10 stands at position 5 of the shiny bases, and 128 + 5 = 133.
  EXPECT_EQ(AdvSprites::VariantOf(10), 133);
}

TEST_F(Sprites, DrawSheetOpacityFlashAndSquash) {
  const Spr s{4, 6, std::string(24, 'a'), std::string("FF0000")};
  {
    RecordingCanvas c;
    // 0.01 is itself still skipped, and the requested flash is skipped with it.
    AdvSprites::DrawSheet(c, s, 10, 20, 2, std::nullopt, true, 0.01);
    EXPECT_TRUE(c.drawn.empty());
  }
  {
    RecordingCanvas c;
    AdvSprites::DrawSheet(c, s, 10.5, 20, 2, std::nullopt, true, 0.5);
    const auto images = Images(c);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_DOUBLE_EQ(images[0]->opacity, 0.5);
    EXPECT_DOUBLE_EQ(images[1]->opacity, 0.25) << "the white flash at half the alpha";
    EXPECT_EQ(images[0]->bounds, QRectF(10, 20, 8, 12)) << "10.5 rounds to the even 10";
    EXPECT_EQ(c.depth, 0);
  }
  {
    RecordingCanvas c;
    AdvSprites::DrawSheet(c, s, 10, 20, 2, std::nullopt, false, 1, 0.5);
    const auto images = Images(c);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_DOUBLE_EQ(images[0]->opacity, 1);
    // The full height is 6 x 2 = 12. Half of it is 6, so the top moves from 20 to 26 and the
    // bottom stays at 32.
    EXPECT_EQ(images[0]->bounds, QRectF(10, 26, 8, 6)) << "half height, same bottom edge";
  }
  {
    RecordingCanvas c;
    // The ratios are 20 / 14 and 100 / 14. The smaller one floors to 1, and the spare 6 and 86 are
    // halved for the corner.
    AdvSprites::DrawFit(c, {14, 14, std::string(196, 'a'), std::string("FF0000")}, QRectF(0, 0, 20, 100));
    ASSERT_EQ(Images(c).size(), 1u);
    EXPECT_EQ(Images(c)[0]->bounds, QRectF(3, 43, 14, 14));
  }
}

TEST_F(Sprites, PixelFontShadowSparkle) {
  EXPECT_EQ(AdvSprites::TextWidth("", 3), -3);
  EXPECT_EQ(AdvSprites::TextWidth("7", 3), 9);
  RecordingCanvas c;
  // The return value counts the character without a glyph as well. The six fills checked below are
  // three lit cells, each with a shadow and an ink square.
  EXPECT_EQ(AdvSprites::DrawText(c, "x-", 0, 0, 2, 0xFFFFFFFFu, 1), 2);
  // "x" is no glyph: it advances 2 x scale; "-" lights the middle row's three cells.
  ASSERT_EQ(c.drawn.size(), 6u);
  EXPECT_EQ(c.drawn[0].bounds, QRectF(4, 6, 2, 2)) << "the shadow one row below";
  // The shadow's opacity is 0.55 of the text's: 0.55 x 255 is about 140, which is 8C.
  EXPECT_EQ(*c.drawn[0].fill, 0x8C000000u | (AdvSprites::FontShadow & 0xFFFFFFu));
  EXPECT_EQ(c.drawn[1].bounds, QRectF(4, 4, 2, 2));
  EXPECT_EQ(*c.drawn[1].fill, 0xFFFFFFFFu);

  RecordingCanvas on, off;
  AdvSprites::DrawSpark(on, 5, 5, 2, 0.5);
  // 0.5 x 3 truncates to 1, which is shown; 0.7 x 3 truncates to 2, the hidden third.
  AdvSprites::DrawSpark(off, 5, 5, 2, 0.7);
  EXPECT_EQ(on.drawn.size(), 5u);
  EXPECT_TRUE(off.drawn.empty());
  RecordingCanvas sh;
  AdvSprites::DrawShadow(sh, 0, 10, 100, true);
  ASSERT_EQ(sh.drawn.size(), 1u);
  EXPECT_EQ(sh.drawn[0].bounds, QRectF(0, 1, 100, 18));
  EXPECT_NEAR(*sh.drawn[0].fill >> 24, 46, 1) << "0.18 of black in the light look";
}

TEST_F(Sprites, HillHeights) {
  const struct {
    int zone, column, height;
  } cases[] = {{0, 0, 5}, {1, 0, 2}, {1, 4, 9}, {2, 7, 8}, {3, 11, 7}, {4, 7, 9},
               {5, 20, 10}, {5, 32, 6}, {6, 0, 2}, {6, 6, 6}, {7, 5, 10}, {9, 5, 10}};
  // Most zones are probed at a peak or a floor, where a changed constant shows. Zone 9 expects the
  // height of zone 7 because of the clamp.
  for (const auto& k : cases) EXPECT_EQ(AdvSprites::HillHeight(k.zone, k.column), k.height) << k.zone << "/" << k.column;
}

TEST_F(Sprites, SkyFollowsLookAndPhase) {
  // 90 columns give ten stars or clouds, and 28 sky rows split into 18 upper and 10 lower ones.
  const int W = 90, H = 40, sky = AdvSprites::SkyRows(H);
  ASSERT_EQ(sky, 28);
  auto at = [&](const std::vector<uint32_t>& px, int x, int y) { return px[static_cast<size_t>(y * W + x)]; };
  const auto& light0 = AdvSprites::Palette(0, true);
  const auto& dark0 = AdvSprites::Palette(0, false);
  // Star 0 sits at (11, 3); in the dark look there are stars whatever the phase asked for.
  const auto dark = AdvSprites::SkyPixels(0, false, 0, W, H, std::nullopt);
  EXPECT_EQ(at(dark, 11, 3), 0xFFFFE9A8u);
  EXPECT_EQ(at(dark, 0, 0), dark0.SkyTop);
  // A light night: the dark bands, hills half way between the two palettes.
  const auto night = AdvSprites::SkyPixels(0, true, 3, W, H, std::vector<uint32_t>{0xFF010203u, 0xFF040506u, 0xFF070809u});
  EXPECT_EQ(at(night, 0, 0), dark0.SkyTop);
  EXPECT_EQ(at(night, 11, 3), 0xFF010203u) << "the placed decoration's stars";
  // The row just above the ground is always hill, since each zone's hills are at least one row
  // high.
  EXPECT_EQ(at(night, 0, sky - 1), AdvSlots::Mix(light0.Hill, dark0.Hill, 0.5));
  // Day: clouds of four pixels, the hill top highlighted.
  const auto day = AdvSprites::SkyPixels(0, true, 0, W, H, std::nullopt);
  // The first cloud covers columns 11 to 13 of row 3, with its fourth pixel above the middle one
  // at (12, 2).
  EXPECT_EQ(at(day, 12, 3), 0xFFFFFFFFu);
  EXPECT_EQ(at(day, 12, 2), 0xFFFFFFFFu);
  EXPECT_EQ(at(day, 0, sky - 5), light0.HillTop) << "zone 0 column 0 is 5 high";
  EXPECT_EQ(at(day, 0, sky - 6), light0.SkyLow);
  // Eight columns: neither clouds nor stars.
  const auto narrow = AdvSprites::SkyPixels(0, false, 3, 8, H, std::nullopt);
  // 8 / 9 is 0 in whole numbers, so the loop that places stars does not run.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(narrow[static_cast<size_t>(3 * 8 + x)], dark0.SkyTop);
  // Zone 6 has no highlight on its hills; zone 1 has its dashed fence five rows up.
  const auto z6 = AdvSprites::SkyPixels(6, true, 0, W, H, std::nullopt);
  EXPECT_EQ(at(z6, 0, sky - AdvSprites::HillHeight(6, 0)), AdvSprites::Palette(6, true).Hill);
  const auto z1 = AdvSprites::SkyPixels(1, false, 3, W, H, std::nullopt);
  // The hill at column 1 is only four rows high, so this pixel would be sky without the fence.
  EXPECT_EQ(at(z1, 1, sky - 5), AdvSprites::Palette(1, false).HillTop);
  EXPECT_EQ(at(z1, 4, sky - 5), AdvSprites::Palette(1, false).Hill) << "the fence's gap shows the hill";
}

TEST_F(Sprites, GroundRowsAndDecorations) {
  const int W = 100, H = 40, g = AdvSprites::SkyRows(H);
  const auto px = AdvSprites::GroundPixels(0, true, W, H);
  const auto& P = AdvSprites::Palette(0, true);
  auto at = [&](int x, int y) { return px[static_cast<size_t>(y * W + x)]; };
  // With g = 28, column 2 gives 14 + 28 = 42, which leaves 2 modulo 5, so there is no speck.
  EXPECT_EQ(at(2, g), P.Ground);
  EXPECT_EQ(at(1, g), P.Decor) << "a speck where (c x 7 + g) mod 5 is 0";
  // 1 x 13 + 31 x 7 = 230 leaves 9 modulo 17, so the soil has no fleck here.
  EXPECT_EQ(at(1, g + 3), P.Soil);
  EXPECT_EQ(at(7, g - 1), P.Decor) << "the flower at column 7";
  EXPECT_EQ(at(8, g - 1), P.Bloom);
  EXPECT_EQ(at(8, g - 2), P.Decor);
  // 92 = 85 + 7, the first decoration column of the second period.
  EXPECT_EQ(at(92, g - 1), P.Decor) << "and again one period later";
  EXPECT_EQ(at(20, g - 1), 0u) << "the sky part is left transparent";
}

TEST_F(Sprites, DrawSceneScrollsTheGroundAndBoundsItsCache) {
  // Kept for the whole test, because the light sky drawn below depends on the clock's hour.
  AtLocalNoon noon;
  ASSERT_EQ(AdvSprites::DayPhase(true), 0);
  EXPECT_EQ(AdvSprites::DayPhase(false), 3) << "the dark look is always night";
  auto offsetOf = [](int scroll) {
    RecordingCanvas c;
    AdvSprites::DrawScene(c, QRectF(0, 0, 40, 20), 0, true, 4, scroll);
    const auto images = Images(c);
    EXPECT_EQ(images.size(), 2u);
    EXPECT_EQ(c.clips, 1);
    // The ground is drawn last, so the last image carries the scroll offset. It is copied out
    // before the canvas and its records go away.
    return images.back()->source.x();
  };
  EXPECT_EQ(offsetOf(-1), 84);
  EXPECT_EQ(offsetOf(85), 0);
  EXPECT_EQ(offsetOf(86), 1);
  // Zone 8 is drawn as zone 7.
  EXPECT_EQ(AdvSprites::SkyBitmap(8, false, 30, 20, std::nullopt), AdvSprites::SkyBitmap(7, false, 30, 20, std::nullopt));
  // Sixty different widths make sixty keys, more than the limit, so the cache has to be emptied at
  // least once on the way.
  for (int w = 1; w <= 60; ++w) AdvSprites::GroundBitmap(0, false, w, 5);
  EXPECT_LE(AdvSprites::BackdropCacheSize(), 49u) << "the cache is emptied before it passes 48 entries";
}

}  // namespace
}  // namespace Pylonar::Play
