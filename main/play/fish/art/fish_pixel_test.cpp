// The lake's pixel toolbox on small canvases: clipping, discs cut at a row, outlines and lines
// that touch each cell once, the dithered seam of a band, the sampled sprite copy and
// letter-map sprites with their outline.
#include "main/play/fish/art/fish_pixel.h"

#include <gtest/gtest.h>

#include <set>

#include "main/designs/art/bug_pixel.h"

namespace Pylonar::Play::Fish::FishPixel {
namespace {

constexpr uint32_t Black = 0xFF000000u, White = 0xFFFFFFFFu;

Px Filled(int w, int h, uint32_t colour) {
  Px c(w, h);
  std::fill(c.Cells.begin(), c.Cells.end(), colour);
  return c;
}
uint32_t At(const Px& c, int x, int y) { return c.Cells[static_cast<size_t>(y * c.Width + x)]; }
int Count(const Px& c, uint32_t colour) { return static_cast<int>(std::count(c.Cells.begin(), c.Cells.end(), colour)); }

TEST(FishPixel, RectanglesAndDiscsStayInsideTheirBounds) {
  Px c = Filled(6, 5, Black);
  FillRect(c, 4, -3, 9, 1, White, 1);
  EXPECT_EQ(Count(c, White), 4) << "clipped to columns 4..5, rows 0..1";
  FillRect(c, 3, 0, 2, 4, 0xFF00FF00u, 1);
  EXPECT_EQ(Count(c, 0xFF00FF00u), 0) << "x1 < x0 draws nothing";

  Px d = Filled(15, 15, Black);
  Disc(d, 7, 7, 3, White, 1, 7);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 15; ++x) {
      const bool inside = (x - 7) * (x - 7) + (y - 7) * (y - 7) <= 9.3 && y <= 7;
      EXPECT_EQ(At(d, x, y) == White, inside) << x << "," << y;
    }
  EXPECT_EQ(At(d, 7, 7), White) << "the last row is still drawn";
}

TEST(FishPixel, OutlinesAndLinesBlendEachCellOnce) {
  const uint32_t half = Designs::BugPixel::Mix(Black, White, 0.5f);
  Px ring = Filled(40, 30, Black);
  Ring(ring, 20, 15, 9, 4, White, 0.5f);
  EXPECT_GT(Count(ring, half), 20);
  EXPECT_EQ(Count(ring, half) + Count(ring, Black), 40 * 30) << "no cell blended twice";

  // A line that runs back over itself, and one that starts left of the canvas.
  Px line = Filled(30, 10, Black);
  Polyline(line, {QPointF(-3, 2), QPointF(20, 2), QPointF(5, 2), QPointF(5, 8)}, White, 0.5f);
  EXPECT_EQ(Count(line, half), 21 + 6);
  EXPECT_EQ(Count(line, half) + Count(line, Black), 300);
}

TEST(FishPixel, BandsMixOnlyInANarrowSeam) {
  const uint32_t top = 0xFF102030u, bottom = 0xFFA0B0C0u;
  Px c = Filled(8, 21, Black);
  Gradient(c, 0, 20, {top, bottom});
  for (int y = 0; y < 21; ++y) {
    const double frac = y / 20.0;
    std::set<uint32_t> row;
    for (int x = 0; x < 8; ++x) row.insert(At(c, x, y));
    if (frac < 0.39) EXPECT_EQ(row, std::set<uint32_t>{top}) << y;
    else if (frac > 0.597) EXPECT_EQ(row, std::set<uint32_t>{bottom}) << y;
    else EXPECT_EQ(row, (std::set<uint32_t>{top, bottom})) << "dithered at " << y;
  }
}

TEST(FishPixel, SpriteCopyNeedsSixOfSixteenSamples) {
  // A 4 × 4 sprite drawn one cell wide: each sprite column gives 4 of the 16 samples.
  auto sprite = [](int opaqueColumns) {
    Px s(4, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < opaqueColumns; ++x) s.Cells[static_cast<size_t>(y * 4 + x)] = x == 0 ? 0xFFFF0000u : 0xFF0000FFu;
    return s;
  };
  Px thin = Filled(3, 3, Black);
  Blit(thin, sprite(1), 1.5f, 1.5f, 1, 0, false, std::nullopt, 1);
  EXPECT_EQ(Count(thin, Black), 9) << "4 hits leave the cell";
  Px two = Filled(3, 3, Black);
  Blit(two, sprite(2), 1.5f, 1.5f, 1, 0, false, std::nullopt, 1);
  EXPECT_EQ(At(two, 1, 1), 0xFF7F007Fu) << "8 hits: the mean of red and blue";
  EXPECT_EQ(Count(two, Black), 8);
  Px tinted = Filled(3, 3, Black);
  Blit(tinted, sprite(2), 1.5f, 1.5f, 1, 0, false, 0xFF00FF00u, 1);
  EXPECT_EQ(At(tinted, 1, 1), 0xFF00FF00u);

  // Turned a quarter and mirrored, a wide sprite stands upright.
  Px bar(8, 2);
  std::fill(bar.Cells.begin(), bar.Cells.end(), White);
  Px up = Filled(20, 20, Black);
  Blit(up, bar, 10, 10, 8, 90, true, std::nullopt, 1);
  int minX = 99, maxX = -1, minY = 99, maxY = -1;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      if (At(up, x, y) == White) minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y),
                                 maxY = std::max(maxY, y);
  EXPECT_EQ(maxX - minX + 1, 2);
  EXPECT_EQ(maxY - minY + 1, 8);
}

TEST(FishPixel, LetterSpritesGetAnOutline) {
  Spr one{{"B"}, {{'B', 0xFF4F86D2u}}};
  Px c = Filled(3, 3, Black);
  DrawSprite(c, one, 0, 0, 1);
  EXPECT_EQ(At(c, 1, 1), 0xFF4F86D2u);
  for (auto [x, y] : {std::pair{0, 1}, {2, 1}, {1, 0}, {1, 2}}) EXPECT_EQ(At(c, x, y), Outline()) << x << "," << y;
  for (auto [x, y] : {std::pair{0, 0}, {2, 0}, {0, 2}, {2, 2}}) EXPECT_EQ(At(c, x, y), Black) << "corner";
  // Shading darkens the fill; the outline keeps at least 0.7 of its colour.
  Px dark = Filled(3, 3, Black);
  DrawSprite(dark, one, 0, 0, 0.5f);
  EXPECT_EQ(At(dark, 1, 1), Shade(0xFF4F86D2u, 0.5f));
  EXPECT_EQ(At(dark, 0, 1), Shade(Outline(), 0.7f));
  EXPECT_EQ(Shade(0xFF808080u, 2), White);
  EXPECT_EQ(Shade(0x00646464u, 0.5f), 0xFF323232u);
}

}  // namespace
}  // namespace Pylonar::Play::Fish::FishPixel
