#include "stream/colour_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace Pylonar::Stream {
namespace {

std::vector<uint8_t> Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (int i = 0; i < w * h; ++i) {
    p[4 * i] = b;
    p[4 * i + 1] = g;
    p[4 * i + 2] = r;
    p[4 * i + 3] = 255;
  }
  return p;
}

std::vector<uint8_t> Noise(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (auto& v : p) v = static_cast<uint8_t>(rng());
  return p;
}

struct Known {
  uint8_t r, g, b, y, u, v;
};

// Reference codes of BT.709 limited range (16-235 luma, 16-240 chroma).
const Known KnownColours[] = {
    {0, 0, 0, 16, 128, 128},     {255, 255, 255, 235, 128, 128}, {255, 0, 0, 63, 102, 240},
    {0, 255, 0, 173, 42, 26},    {0, 0, 255, 32, 240, 118},      {128, 128, 128, 126, 128, 128},
    {255, 255, 0, 219, 16, 138}, {0, 255, 255, 188, 154, 16},
};

TEST(ColourConvert, Bt709KnownValues) {
  for (const auto& k : KnownColours) {
    Yuv8 c = Bt709Limited(k.r, k.g, k.b);
    EXPECT_EQ(c.y, k.y) << int(k.r) << "," << int(k.g) << "," << int(k.b);
    EXPECT_EQ(c.u, k.u) << int(k.r) << "," << int(k.g) << "," << int(k.b);
    EXPECT_EQ(c.v, k.v) << int(k.r) << "," << int(k.g) << "," << int(k.b);
  }
}

TEST(ColourConvert, Nv12SolidAndBlockAverage) {
  const int w = 8, h = 4;
  auto red = Solid(w, h, 255, 0, 0);
  std::vector<uint8_t> y(w * h), uv(w * h / 2);
  BgraToNv12(red.data(), w * 4, w, h, y.data(), w, uv.data(), w);
  for (uint8_t v : y) EXPECT_EQ(v, 63);
  for (int i = 0; i < w * h / 4; ++i) {
    EXPECT_EQ(uv[2 * i], 102);
    EXPECT_EQ(uv[2 * i + 1], 240);
  }
  // A 2x2 block of two white and two black pixels has the chroma of grey and keeps its lumas.
  auto pic = Solid(2, 2, 0, 0, 0);
  for (int i : {0, 3}) pic[4 * i] = pic[4 * i + 1] = pic[4 * i + 2] = 255;
  uint8_t y2[4], uv2[2];
  BgraToNv12(pic.data(), 8, 2, 2, y2, 2, uv2, 2);
  EXPECT_EQ(y2[0], 235);
  EXPECT_EQ(y2[1], 16);
  EXPECT_EQ(y2[2], 16);
  EXPECT_EQ(y2[3], 235);
  EXPECT_EQ(uv2[0], 128);
  EXPECT_EQ(uv2[1], 128);
}

TEST(ColourConvert, VectorRowsMatchTheScalarRows) {
  // Widths around the vector step of 16 pixels (and odd ones, whose last column has luma only),
  // odd heights (the last row is left alone), and strides with room after each row.
  struct Case {
    int w, h, srcPad, dstPad;
  };
  const Case cases[] = {{2, 2, 0, 0},  {14, 2, 0, 0}, {16, 2, 0, 0},   {17, 3, 4, 1},   {30, 4, 8, 2},
                        {31, 5, 12, 3}, {32, 6, 0, 0}, {33, 7, 60, 5},  {47, 2, 4, 0},   {48, 4, 0, 16},
                        {1366, 6, 8, 2}, {1920, 4, 0, 0}, {1921, 3, 4, 7}};
  SCOPED_TRACE(std::string("rows: ") + Nv12RowCode());
  unsigned seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const int srcStride = c.w * 4 + c.srcPad, yStride = c.w + c.dstPad, uvStride = (c.w & ~1) + c.dstPad;
    // Noise, then the extremes that reach the ends of the code spans.
    for (int fill = 0; fill < 3; ++fill) {
      std::vector<uint8_t> pic = Noise(srcStride / 4 + 1, c.h, seed++);
      if (fill > 0) std::memset(pic.data(), fill == 1 ? 0 : 255, static_cast<size_t>(srcStride) * c.h);
      std::vector<uint8_t> y(static_cast<size_t>(yStride) * c.h, 0xA5), uv(static_cast<size_t>(uvStride) * (c.h / 2) + 1, 0x5A);
      std::vector<uint8_t> refY = y, refUv = uv;
      BgraToNv12(pic.data(), srcStride, c.w, c.h, y.data(), yStride, uv.data(), uvStride);
      BgraToNv12Scalar(pic.data(), srcStride, c.w, c.h, refY.data(), yStride, refUv.data(), uvStride);
      EXPECT_EQ(y, refY) << "fill " << fill;
      EXPECT_EQ(uv, refUv) << "fill " << fill;
    }
  }
  // Every colour of a coarse cube, each in a 2x2 block of its own, against the per-pixel formula.
  const int side = 16 * 2, blocks = 216;
  std::vector<uint8_t> cube(static_cast<size_t>(side) * 4 * 2 * (blocks / 16 + 1), 0);
  int n = 0;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b, ++n)
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            uint8_t* p = cube.data() + (static_cast<size_t>(n / 16) * 2 + dy) * side * 4 + ((n % 16) * 2 + dx) * 4;
            p[0] = static_cast<uint8_t>(b * 51);
            p[1] = static_cast<uint8_t>(g * 51);
            p[2] = static_cast<uint8_t>(r * 51);
          }
  const int rows = (blocks / 16 + 1) * 2;
  std::vector<uint8_t> y(static_cast<size_t>(side) * rows), uv(static_cast<size_t>(side) * rows / 2);
  BgraToNv12(cube.data(), side * 4, side, rows, y.data(), side, uv.data(), side);
  for (int i = 0; i < blocks; ++i) {
    const uint8_t* p = cube.data() + static_cast<size_t>(i / 16) * 2 * side * 4 + (i % 16) * 2 * 4;
    const Yuv8 want = Bt709Limited(p[2], p[1], p[0]);
    EXPECT_EQ(y[static_cast<size_t>(i / 16) * 2 * side + (i % 16) * 2], want.y) << i;
    EXPECT_EQ(uv[static_cast<size_t>(i / 16) * side + (i % 16) * 2], want.u) << i;
    EXPECT_EQ(uv[static_cast<size_t>(i / 16) * side + (i % 16) * 2 + 1], want.v) << i;
  }
}

TEST(ColourConvert, ScaledPathKeepsBt709) {
  // Scaling goes through libswscale; its BT.709 codes must match ours within rounding.
  Converter c;
  ASSERT_EQ(c.Setup(64, 32, 32, 16, false, false, Codec::H264), Ok);
  for (const auto& k : KnownColours) {
    auto pic = Solid(64, 32, k.r, k.g, k.b);
    SourcePicture src{pic.data(), 64 * 4, 64, 32, PixelFormat::Bgra8};
    ASSERT_EQ(c.Convert(src), Ok);
    const auto& out = c.Output();
    ASSERT_EQ(out.width, 32);
    ASSERT_EQ(out.height, 16);
    EXPECT_NEAR(out.luma[8 * out.lumaStride + 16], k.y, 2);
    EXPECT_NEAR(out.chroma[4 * out.chromaStride + 16], k.u, 2);
    EXPECT_NEAR(out.chroma[4 * out.chromaStride + 17], k.v, 2);
  }
}

TEST(ColourConvert, Chroma444LayoutRoundTrips) {
  const int w = 16, h = 8;
  auto pic = Noise(w, h, 7);
  std::vector<uint8_t> y(w * 2 * h), uv(w * h);
  Pack444(pic.data(), w * 4, w, h, y.data(), w, uv.data(), w);
  std::vector<uint8_t> oy(w * h), ou(w * h), ov(w * h);
  Unpack444(y.data(), w, uv.data(), w, w, h, oy.data(), ou.data(), ov.data());
  for (int i = 0; i < w * h; ++i) {
    Yuv8 e = Bt709Limited(pic[4 * i + 2], pic[4 * i + 1], pic[4 * i]);
    ASSERT_EQ(oy[i], e.y) << i;
    ASSERT_EQ(ou[i], e.u) << i;
    ASSERT_EQ(ov[i], e.v) << i;
  }
  // Spot checks of the layout itself: U of pixel (3, 1) sits in the lower half's first rows,
  // V of pixel (3, 1) in its third quarter, U/V of pixel (5, 2) in the lower chroma.
  EXPECT_EQ(y[(h + 0) * w + 3], Bt709Limited(pic[4 * (w + 3) + 2], pic[4 * (w + 3) + 1], pic[4 * (w + 3)]).u);
  EXPECT_EQ(y[(h + h / 2) * w + 3], Bt709Limited(pic[4 * (w + 3) + 2], pic[4 * (w + 3) + 1], pic[4 * (w + 3)]).v);
  const uint8_t* p52 = &pic[4 * (2 * w + 5)];
  EXPECT_EQ(uv[(h / 2 + 1) * w + 2 * 2], Bt709Limited(p52[2], p52[1], p52[0]).u);
}

TEST(ColourConvert, Chroma444Limits) {
  EXPECT_TRUE(Chroma444Fits(Codec::H264, 1920, 1080));
  EXPECT_FALSE(Chroma444Fits(Codec::H264, 1920, 1200));
  EXPECT_TRUE(Chroma444Fits(Codec::Hevc, 3840, 2160));
  EXPECT_FALSE(Chroma444Fits(Codec::Av1, 8194, 1000));
  Converter c;
  ASSERT_EQ(c.Setup(1920, 1200, 1920, 1200, true, false, Codec::H264), Ok);
  EXPECT_FALSE(c.Chroma444InUse());
  ASSERT_EQ(c.Setup(64, 32, 64, 32, true, false, Codec::H264), Ok);
  EXPECT_TRUE(c.Chroma444InUse());
  EXPECT_EQ(c.Output().height, 64);
  c.Drop444();
  EXPECT_FALSE(c.Chroma444InUse());
  EXPECT_EQ(c.Output().height, 32);
}

TEST(ColourConvert, PqArithmetic) {
  EXPECT_NEAR(SrgbToLinear(0.5f), 0.2140f, 0.0005f);
  EXPECT_NEAR(PqEncode(0.0f), 0.0000007f, 0.000001f);
  EXPECT_NEAR(PqEncode(1.0f), 1.0f, 1e-5f);
  EXPECT_NEAR(PqEncode(0.01f), 0.5081f, 0.001f);  // 100 nits
  // Black: luma code 64, chroma 512.
  Pq black = PqColour(0, 0, 0, true, DefaultSdrWhite);
  EXPECT_EQ(P010Luma(black), 64 * 64);
  uint16_t cb, cr;
  P010Chroma(black, &cb, &cr);
  EXPECT_EQ(cb, 512 * 64);
  EXPECT_EQ(cr, 512 * 64);
  // SDR white at 203 nits is about 58 % of the PQ range; it stays neutral.
  Pq white = PqColour(1, 1, 1, true, DefaultSdrWhite);
  EXPECT_NEAR(white.r, 0.5807f, 0.002f);
  EXPECT_NEAR(P010Luma(white) / 64, 64 + 876 * 0.5807, 2);
  P010Chroma(white, &cb, &cr);
  EXPECT_NEAR(cb / 64, 512, 1);
  EXPECT_NEAR(cr / 64, 512, 1);
  // scRGB 1.0 is 80 nits.
  Pq eighty = PqColour(1, 1, 1, false, DefaultSdrWhite);
  EXPECT_NEAR(eighty.g, PqEncode(0.008f), 1e-4f);
  // Pure BT.709 red moves into BT.2020: green and blue components stay above zero.
  Pq red = PqColour(1, 0, 0, true, DefaultSdrWhite);
  EXPECT_GT(red.g, 0.1f);
  EXPECT_GT(red.r, red.g);
}

TEST(ColourConvert, P010OfFp16Picture) {
  // A 2x2 FP16 picture of scRGB 1.0 (half 0x3C00) is neutral grey at 80 nits.
  uint16_t half[16];
  for (int i = 0; i < 4; ++i) {
    half[4 * i] = half[4 * i + 1] = half[4 * i + 2] = half[4 * i + 3] = 0x3C00;
  }
  uint16_t y[4], uv[2];
  ToP010(reinterpret_cast<const uint8_t*>(half), 16, PixelFormat::Rgba16F, 2, 2, DefaultSdrWhite, y, 2, uv, 2);
  int expect = static_cast<int>(std::lround(64 + 876 * PqEncode(0.008f)));
  for (uint16_t v : y) EXPECT_EQ(v, expect * 64);
  EXPECT_EQ(uv[0], 512 * 64);
  EXPECT_EQ(uv[1], 512 * 64);
}

}  // namespace
}  // namespace Pylonar::Stream

namespace Pylonar::Stream {
namespace {

TEST(ColourConvert, ConverterBandsMatchThePureFunctions) {
  // Pictures tall enough to be split between the pool's threads give the same bytes.
  const int w = 96, h = 130;
  auto pic = Noise(w, h, 3);
  SourcePicture src{pic.data(), w * 4, w, h, PixelFormat::Bgra8};
  Converter c;
  ASSERT_EQ(c.Setup(w, h, w, h, false, false, Codec::H264), Ok);
  ASSERT_EQ(c.Convert(src), Ok);
  std::vector<uint8_t> y(w * h), uv(w * h / 2);
  BgraToNv12(pic.data(), w * 4, w, h, y.data(), w, uv.data(), w);
  EXPECT_EQ(c.Output().luma, y);
  EXPECT_EQ(c.Output().chroma, uv);
  ASSERT_EQ(c.Setup(w, h, w, h, true, false, Codec::Hevc), Ok);
  ASSERT_EQ(c.Convert(src), Ok);
  std::vector<uint8_t> y4(w * 2 * h), uv4(w * h);
  Pack444(pic.data(), w * 4, w, h, y4.data(), w, uv4.data(), w);
  EXPECT_EQ(c.Output().luma, y4);
  EXPECT_EQ(c.Output().chroma, uv4);
  ASSERT_EQ(c.Setup(w, h, w, h, false, true, Codec::Hevc), Ok);
  ASSERT_EQ(c.Convert(src), Ok);
  std::vector<uint16_t> py(w * h), puv(w * h / 2);
  ToP010(pic.data(), w * 4, PixelFormat::Bgra8, w, h, DefaultSdrWhite, py.data(), w, puv.data(), w);
  EXPECT_EQ(std::memcmp(c.Output().luma.data(), py.data(), py.size() * 2), 0);
  EXPECT_EQ(std::memcmp(c.Output().chroma.data(), puv.data(), puv.size() * 2), 0);
}

TEST(ColourConvert, ConverterRefusesWrongPictures) {
  Converter c;
  EXPECT_EQ(c.Setup(1, 1, 2, 2, false, false, Codec::H264), InvalidArg);
  ASSERT_EQ(c.Setup(64, 32, 64, 32, false, false, Codec::H264), Ok);
  auto pic = Noise(32, 32, 1);
  SourcePicture wrong{pic.data(), 32 * 4, 32, 32, PixelFormat::Bgra8};
  EXPECT_EQ(c.Convert(wrong), InvalidArg);
}

TEST(ColourConvert, ScaledP010) {
  // An FP16 picture, left half black and right half scRGB 1.0, halved: both halves keep their
  // codes.
  const int w = 16, h = 8;
  std::vector<uint16_t> half(static_cast<size_t>(w) * h * 4, 0);
  for (int y = 0; y < h; ++y)
    for (int x = w / 2; x < w; ++x)
      for (int c = 0; c < 4; ++c) half[(static_cast<size_t>(y) * w + x) * 4 + c] = 0x3C00;
  Converter c;
  ASSERT_EQ(c.Setup(w, h, 8, 4, false, true, Codec::Hevc), Ok);
  SourcePicture src{reinterpret_cast<const uint8_t*>(half.data()), w * 8, w, h, PixelFormat::Rgba16F};
  ASSERT_EQ(c.Convert(src), Ok);
  const auto* y = reinterpret_cast<const uint16_t*>(c.Output().luma.data());
  int grey = static_cast<int>(std::lround(64 + 876 * PqEncode(0.008f)));
  EXPECT_EQ(y[0] / 64, 64);
  EXPECT_EQ(y[7] / 64, grey);
  EXPECT_EQ(y[3 * 8 + 1] / 64, 64);
  EXPECT_GT(y[4] / 64, 64);
  const auto* uv = reinterpret_cast<const uint16_t*>(c.Output().chroma.data());
  EXPECT_EQ(uv[0] / 64, 512);
  EXPECT_EQ(uv[6] / 64, 512);
}

}  // namespace
}  // namespace Pylonar::Stream

namespace Pylonar::Stream {
namespace {

TEST(ColourConvert, FastPqMatchesTheExactCurve) {
  // Every 8-bit grey and a sweep of colours give the same 10-bit codes (at most one apart
  // where the exact value sits on a rounding edge).
  int off = 0;
  for (int v = 0; v < 256; v += 1) {
    for (int c = 0; c < 3; ++c) {
      uint8_t r = static_cast<uint8_t>(c == 0 ? v : 255 - v), g = static_cast<uint8_t>(v), b = static_cast<uint8_t>(c == 2 ? 40 : v);
      Pq fast = PqColour8(r, g, b, DefaultSdrWhite);
      Pq exact = PqColour(r / 255.0f, g / 255.0f, b / 255.0f, true, DefaultSdrWhite);
      int a = P010Luma(fast) / 64, e = P010Luma(exact) / 64;
      EXPECT_LE(std::abs(a - e), 1) << v;
      off += a != e;
      uint16_t fcb, fcr, ecb, ecr;
      P010Chroma(fast, &fcb, &fcr);
      P010Chroma(exact, &ecb, &ecr);
      EXPECT_LE(std::abs(fcb / 64 - ecb / 64), 1);
      EXPECT_LE(std::abs(fcr / 64 - ecr / 64), 1);
    }
  }
  EXPECT_LT(off, 8) << "codes that differ at all";
  for (float l : {0.0f, 0.001f, 0.5f, 1.0f, 4.0f, 125.0f}) {
    Pq fast = PqColourFast(l, l, l, false, DefaultSdrWhite);
    Pq exact = PqColour(l, l, l, false, DefaultSdrWhite);
    EXPECT_NEAR(fast.g, exact.g, 1e-4f) << l;
  }
}

}  // namespace
}  // namespace Pylonar::Stream
