#include "stream/cursor_shape.h"

#include <gtest/gtest.h>

namespace Pylonar::Stream {
namespace {

std::vector<uint32_t> Solid(int w, int h, uint32_t v) { return std::vector<uint32_t>(static_cast<size_t>(w) * h, v); }

TEST(CursorShrink, SizesHotSpotsAndAveraging) {
  struct Case {
    int w, h, target;
    bool shrunk;
    int nw, nh;
  } cases[] = {{48, 48, 32, true, 32, 32}, {32, 32, 32, false, 32, 32}, {64, 32, 32, true, 32, 16},
               {48, 48, 0, false, 48, 48}, {100, 3, 10, true, 10, 1}};
  for (const auto& c : cases) {
    auto px = Solid(c.w, c.h, 0xFF336699);
    int w = c.w, h = c.h, hx = c.w - 1, hy = c.h - 1;
    EXPECT_EQ(CursorShape::Shrink(px, w, h, hx, hy, c.target), c.shrunk) << c.w << "x" << c.h;
    EXPECT_EQ(w, c.nw);
    EXPECT_EQ(h, c.nh);
    EXPECT_EQ(px.size(), static_cast<size_t>(w) * h);
    // A uniform opaque picture stays that colour.
    for (uint32_t p : px) ASSERT_EQ(p, 0xFF336699u);
  }
  auto px = Solid(48, 48, 0xFF000000);
  int w = 48, h = 48, hx = 47, hy = 47;
  ASSERT_TRUE(CursorShape::Shrink(px, w, h, hx, hy, 32));
  EXPECT_EQ(hx, 31);
  EXPECT_EQ(hy, 31);

  // Alpha-weighted: an opaque white pixel beside a transparent one gives half-transparent white;
  // a fully transparent block gives 0.
  std::vector<uint32_t> two = {0xFFFFFFFF, 0x00000000, 0x00000000, 0x00000000};
  w = 4, h = 1, hx = 0, hy = 0;
  ASSERT_TRUE(CursorShape::Shrink(two, w, h, hx, hy, 2));
  ASSERT_EQ(w, 2);
  EXPECT_EQ(two[0], 0x80FFFFFFu);
  EXPECT_EQ(two[1], 0u);
}

TEST(CursorShrink, TargetSizeFromBaseAndDpi) {
  EXPECT_EQ(CursorShape::TargetSizeFor(300, 0), 32);
  EXPECT_EQ(CursorShape::TargetSizeFor(8, 96), 32);
  EXPECT_EQ(CursorShape::TargetSizeFor(32, 144), 48);
  EXPECT_EQ(CursorShape::TargetSizeFor(32, 40), 32);
  EXPECT_EQ(CursorShape::TargetSizeFor(24, 0), 24);
}

TEST(CursorShrink, UnpremultiplyGivesStraightAlpha) {
  EXPECT_EQ(CursorShape::Unpremultiply(0), 0u);
  EXPECT_EQ(CursorShape::Unpremultiply(0xFF123456), 0xFF123456u);
  EXPECT_EQ(CursorShape::Unpremultiply(0x80400000), 0x80800000u);
  EXPECT_EQ(CursorShape::Unpremultiply(0x00FFFFFF), 0u);
}

TEST(PointerShapes, MonochromeIBeamGetsAWhiteOutline) {
  // 32x32 cursor: AND mask all set (transparent), XOR set in column 15, rows 4..27 (inverting).
  const int w = 32, h = 32, pitch = 4;
  std::vector<uint8_t> data(static_cast<size_t>(pitch) * h * 2, 0);
  for (int y = 0; y < h; ++y)
    for (int b = 0; b < pitch; ++b) data[static_cast<size_t>(y) * pitch + b] = 0xFF;
  for (int y = 4; y < 28; ++y) data[static_cast<size_t>(h + y) * pitch + 1] = 0x01;  // bit of x = 15
  // Row 0: x=0 not AND, XOR -> white; x=1 not AND, not XOR -> black.
  data[0] = 0x3F;
  data[static_cast<size_t>(h) * pitch] = 0x80;
  CursorPicture pic;
  ASSERT_TRUE(CursorShape::ConvertPointerShape(1, data.data(), w, h * 2, pitch, pic));
  ASSERT_EQ(pic.width, 32);
  ASSERT_EQ(pic.height, 32);
  auto at = [&](int x, int y) { return pic.pixels[static_cast<size_t>(y) * w + x]; };
  EXPECT_EQ(at(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(at(1, 0), 0xFF000000u);
  EXPECT_EQ(at(15, 10), 0xFF000000u);  // inverting, drawn black
  EXPECT_EQ(at(14, 10), 0xFFFFFFFFu);  // outline
  EXPECT_EQ(at(16, 10), 0xFFFFFFFFu);
  EXPECT_EQ(at(15, 3), 0xFFFFFFFFu);
  EXPECT_EQ(at(14, 28), 0xFFFFFFFFu);  // diagonal neighbour
  EXPECT_EQ(at(13, 10), 0u);
  EXPECT_EQ(at(15, 29), 0u);
}

TEST(PointerShapes, ColourAndMaskedColour) {
  // 2x1 pixels, BGRA bytes.
  const uint8_t colour[] = {1, 2, 3, 0x80, 4, 5, 6, 0xFF};
  CursorPicture pic;
  ASSERT_TRUE(CursorShape::ConvertPointerShape(2, colour, 2, 1, 8, pic));
  EXPECT_EQ(pic.pixels[0], 0x80030201u);
  EXPECT_EQ(pic.pixels[1], 0xFF060504u);
  // Masked: alpha 0 -> opaque colour; mask with colour -> inverting (black, white outline);
  // mask without colour -> transparent unless beside an inverting pixel.
  const uint8_t masked[] = {10, 20, 30, 0, 9, 9, 9, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF};
  ASSERT_TRUE(CursorShape::ConvertPointerShape(4, masked, 4, 1, 16, pic));
  EXPECT_EQ(pic.pixels[0], 0xFF1E140Au);
  EXPECT_EQ(pic.pixels[1], 0xFF000000u);
  EXPECT_EQ(pic.pixels[2], 0xFFFFFFFFu);
  EXPECT_EQ(pic.pixels[3], 0u);
  EXPECT_FALSE(CursorShape::ConvertPointerShape(3, masked, 4, 1, 16, pic));
  EXPECT_FALSE(CursorShape::ConvertPointerShape(2, masked, 4, 1, 8, pic));
}

TEST(PointerShapes, TrackerReportsShapesOnChangeAndPositionsOnMove) {
  PointerTracker t;
  int builds = 0;
  auto build = [&](CursorPicture& p) {
    ++builds;
    p.width = p.height = 48;
    p.hotX = p.hotY = 47;
    p.pixels.assign(48 * 48, 0xFFFFFFFF);
    return true;
  };
  PointerReport r;
  ASSERT_TRUE(t.Update(5, 6, true, 1, 32, build, r));
  EXPECT_NE(r.pixels, nullptr);
  EXPECT_EQ(r.width, 32);  // shrunk to the target size
  EXPECT_EQ(r.hotX, 31);
  EXPECT_FALSE(t.Update(5, 6, true, 1, 32, build, r));
  ASSERT_TRUE(t.Update(7, 6, true, 1, 32, build, r));
  EXPECT_EQ(r.pixels, nullptr);
  EXPECT_EQ(r.x, 7);
  ASSERT_TRUE(t.Update(7, 6, false, 1, 32, build, r));
  EXPECT_EQ(r.visible, 0);
  ASSERT_TRUE(t.Update(7, 6, true, 1, 48, build, r));  // another target size: a new shape
  EXPECT_EQ(r.width, 48);
  ASSERT_TRUE(t.Update(7, 6, true, 2, 48, build, r));  // another cursor
  EXPECT_NE(r.pixels, nullptr);
  EXPECT_EQ(builds, 3);
  t.Reset();
  ASSERT_TRUE(t.Update(7, 6, true, 2, 48, build, r));
  EXPECT_NE(r.pixels, nullptr);
}

}  // namespace
}  // namespace Pylonar::Stream
