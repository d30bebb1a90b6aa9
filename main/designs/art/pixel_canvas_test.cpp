/*
 * These tests pin down the canvas's clipping, its conversion to a QImage and its enlarged drawing,
 * then the BugPixel helpers that paint on a Px. Most of them paint a tiny canvas and compare
 * single cells or count the painted ones. The drawing test goes through a real QPainter, so it
 * starts the kit's test application first.
 */
#include "main/designs/art/pixel_canvas.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <QPainter>

#include "main/base/whole_numbers.h"
#include "main/designs/art/bug_pixel.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Designs {
namespace {

// Counts the cells that are not 0. A new canvas is all 0, so this is the number of painted cells
// as long as no test paints with 0.
int Changed(const Px& p) {
  int n = 0;
  for (uint32_t c : p.Cells) n += c != 0;
  return n;
}

TEST(Px, WritesOutsideTheCanvasAreIgnoredOrClipped) {
  Px p(4, 4);
  // One step off each of the four sides, where a wrong comparison at an edge would show.
  for (auto [x, y] : {std::pair{-1, 0}, {4, 0}, {0, -1}, {0, 4}}) p.Set(x, y, 0xFFFFFFFFu);
  EXPECT_EQ(Changed(p), 0);
  p.Fill(0, 0, 0, 3, 0xFFFFFFFFu);
  p.Fill(0, 0, 3, -2, 0xFFFFFFFFu);
  EXPECT_EQ(Changed(p), 0);
  // From -3 a width of 5 ends before column 2, so only the 2 × 2 corner is painted.
  p.Fill(-3, -3, 5, 5, 0xFF123456u);
  EXPECT_EQ(Changed(p), 4);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(p.Cells[size_t(y * 4 + x)], 0xFF123456u);
  // Columns and rows 2 and 3 remain after clipping: four new cells beside the four in the corner.
  p.Fill(2, 2, INT_MAX, INT_MAX, 0xFF000001u);
  EXPECT_EQ(Changed(p), 8) << "a huge rectangle is clipped, not overflowed";
  EXPECT_EQ(Px(0, -3).Cells.size(), 1u);
}

TEST(Px, TheBitmapKeepsItsPictureWhenTheSizeHoldsAndItsCellsAsTheyAre) {
  Px p(3, 2);
  p.Set(1, 1, 0xFF5A86D8u);
  p.Set(2, 0, 0x80FF0000u);
  QImage kept;
  p.ToBitmap(kept);
  // The address of the pixels is remembered, so the second ToBitmap can be shown to reuse the
  // memory.
  const uchar* bits = kept.constBits();
  p.Set(0, 0, 0xFF00FF00u);
  p.ToBitmap(kept);
  EXPECT_EQ(kept.constBits(), bits) << "the same picture is refilled";
  EXPECT_EQ(kept.pixel(1, 1), 0xFF5A86D8u);
  EXPECT_EQ(kept.pixel(0, 0), 0xFF00FF00u);
  EXPECT_EQ(qAlpha(kept.pixel(2, 0)), 0x80) << "a cell's own alpha is kept";
  // Four bytes per cell, so this is cell (1, 1). The byte order checked below is that of a
  // little-endian machine.
  const uchar* b = kept.constScanLine(1) + 4;
  EXPECT_EQ((std::vector<int>{b[0], b[1], b[2], b[3]}), (std::vector<int>{0xD8, 0x86, 0x5A, 0xFF}))
      << "blue, green, red, alpha in memory";
  Px other(4, 2);
  other.ToBitmap(kept);
  EXPECT_EQ(kept.size(), QSize(4, 2));

  // A scene that shortened the cells gets transparent cells where they end.
  other.Cells.assign(5, 0xFF010203u);
  // Five cells fill row 0 and only the first cell of row 1.
  other.ToBitmap(kept);
  EXPECT_EQ(kept.pixel(0, 1), 0xFF010203u);
  EXPECT_EQ(kept.pixel(1, 1), 0u);
  EXPECT_EQ(kept.pixel(3, 1), 0u);
}

TEST(Px, DrawnEnlargedEachCellIsAFlatSquareWithoutASeam) {
  Tests::KitApp();
  Px p(2, 1);
  p.Set(0, 0, 0xFFFF0000u);
  p.Set(1, 0, 0xFF0000FFu);
  QImage bitmap;
  p.ToBitmap(bitmap);
  QImage out(200, 100, QImage::Format_ARGB32_Premultiplied);
  out.fill(0xFFFFFFFFu);
  {
    QPainter painter(&out);
    PainterCanvas c(painter);
    Px::Draw(c, bitmap, QRectF(0, 0, 200, 100));
  }
  // Each cell becomes 100 pixels wide. Pixels 99 and 100 touch the border from both sides, where
  // smoothing would have mixed red and blue.
  for (int x : {0, 50, 99}) EXPECT_EQ(out.pixel(x, 50), 0xFFFF0000u) << x;
  for (int x : {100, 150, 199}) EXPECT_EQ(out.pixel(x, 50), 0xFF0000FFu) << x;
}

TEST(BugPixel, ColoursRoundingAndTheHash) {
  using namespace BugPixel;
  EXPECT_EQ(ParseColor("#1A2B3C"), 0xFF1A2B3Cu);
  EXPECT_EQ(ParseColor("##801A2B3C"), 0xFF1A2B3Cu) << "eight digits: the leading two become FF";
  // Three digits are read as a plain number, 000FFF, not as the doubled short form known from CSS.
  EXPECT_EQ(ParseColors({"000000", "#fff"}), (std::vector<uint32_t>{0xFF000000u, 0xFF000FFFu}));
  for (const char* bad : {"", "#", "#12G456", "#1234567890"}) EXPECT_THROW(ParseColor(bad), std::invalid_argument) << bad;

  // Round takes halves upwards, so -2.5 gives -2, while SaturatingInt32 cuts toward zero. Both
  // turn NaN into 0 and stop at the ends of the int32 range.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    int32_t rounded, cut;
  } cases[] = {{2.5, 3, 2},          {-2.5, -2, -2},       {0.49, 0, 0},           {std::nan(""), 0, 0},
               {inf, INT32_MAX, INT32_MAX}, {-inf, INT32_MIN, INT32_MIN}, {2147483648.0, INT32_MAX, INT32_MAX},
               {2147483646.7, INT32_MAX, 2147483646}, {-2147483649.0, INT32_MIN, INT32_MIN}};
  for (const auto& k : cases) {
    EXPECT_EQ(Round(k.x), k.rounded) << k.x;
    EXPECT_EQ(Base::SaturatingInt32(k.x), k.cut) << k.x;
  }
  // Scenes multiply the hash by a width and recompute it for every picture, so it has to stay
  // below 1 and repeat for the same number.
  for (int32_t n : {0, 1, -1, 7, 123456, INT32_MAX, INT32_MIN}) {
    const float h = Hash01(n);
    EXPECT_GE(h, 0.0f);
    EXPECT_LT(h, 1.0f);
    EXPECT_EQ(h, Hash01(n));
  }
  EXPECT_EQ(ClampInt(-3, 0, 5), 0);
  EXPECT_EQ(ClampFloat(7.5f, 0, 5), 5.0f);
}

TEST(BugPixel, MixingAndBlendingCells) {
  using namespace BugPixel;
  EXPECT_EQ(Mix(0xFF000000u, 0xFFFFFFFFu, 0.5f), 0xFF808080u) << "127.5 rounds up";
  EXPECT_EQ(Mix(0x40112233u, 0xFFFFFFFFu, 0), 0x40112233u) << "the first colour with its own alpha";
  EXPECT_EQ(Mix(0xFF000000u, 0x10FFFFFFu, 1), 0xFFFFFFFFu) << "the second, made opaque";
  // A quarter of 255 is 63.75, which rounds to 64, or 0x40.
  EXPECT_EQ(Mix(0x00000000u, 0x00FF0000u, 0.25f), 0xFF400000u) << "the inputs' alpha is ignored";

  Px p(3, 3);
  Blend(p, -1, 1, 0xFFFFFFFFu, 1);
  Blend(p, 3, 1, 0xFFFFFFFFu, 1);
  EXPECT_EQ(Changed(p), 0);
  Disc(p, 1, 1, 0, 0xFFFF0000u, 1);
  EXPECT_EQ(Changed(p), 1) << "radius 0 on a whole cell blends that cell only";
  EXPECT_EQ(p.Cells[4], 0xFFFF0000u);
  Disc(p, 1e12f, -1e12f, 5, 0xFFFF0000u, 1);
  EXPECT_EQ(Changed(p), 1) << "a disc far off the canvas touches nothing";

  Px s(4, 2);
  // The stamp starts at (1, 0), so its second row begins at cell 4 + 1 = 5: b, a gap, then a.
  Stamp(s, {"ab", "b.a"}, {{'a', 0xFF0000FFu}, {'b', 0xFF00FF00u}}, 1, 0, 1);
  EXPECT_EQ(s.Cells[1], 0xFF0000FFu);
  EXPECT_EQ(s.Cells[2], 0xFF00FF00u);
  EXPECT_EQ(s.Cells[5], 0xFF00FF00u);
  EXPECT_EQ(s.Cells[6], 0u) << "a character without a colour is transparent";
  EXPECT_EQ(s.Cells[7], 0xFF0000FFu);
}

TEST(BugPixel, TheBandIsSolidInItsCoreAndDitheredAtTheSeam) {
  using namespace BugPixel;
  const uint32_t a = 0xFF000000u, b = 0xFFFFFFFFu;
  Px one(4, 6);
  Gradient(one, 2, 2, {a, b});
  EXPECT_EQ(Changed(one), 4) << "top = bottom paints that one row";
  for (int x = 0; x < 4; ++x) EXPECT_EQ(one.Cells[size_t(2 * 4 + x)], a) << "in the first colour";

  // Over 100 rows the seam's thresholds (0.39 .. 0.596) leave rows up to 38 in the first
  // colour, rows from 60 in the second, and mix the rows between.
  Px band(8, 100);
  Gradient(band, 0, 99, {a, b});
  // Counts the cells of row y in the second colour. A result strictly between 0 and 8 means a
  // dithered row.
  auto second = [&](int y) {
    int n = 0;
    for (int x = 0; x < 8; ++x) n += band.Cells[size_t(y * 8 + x)] == b;
    return n;
  };
  bool mixed = false;
  for (int y = 0; y < 100; ++y) {
    if (y <= 38) EXPECT_EQ(second(y), 0) << y;
    else if (y >= 60) EXPECT_EQ(second(y), 8) << y;
    else mixed = mixed || (second(y) > 0 && second(y) < 8);
  }
  EXPECT_TRUE(mixed);

  // The three calls cover rows below the canvas, rows above it, and a list with a single colour.
  Px untouched(4, 4);
  Gradient(untouched, 10, 20, {a, b});
  Gradient(untouched, -9, -2, {a, b});
  Gradient(untouched, 0, 3, {a});
  EXPECT_EQ(Changed(untouched), 0) << "rows off the canvas, or one colour only, paint nothing";
}

}  // namespace
}  // namespace Pylonar::Designs
