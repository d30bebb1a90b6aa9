/*
 * Turns BGRA or FP16 pictures into the planes an encoder takes: 8-bit BT.709 NV12, the same with
 * full chroma packed into a picture of twice the height, or 10-bit BT.2020 PQ as P010.
 * Converter::Setup fixes sizes, mode and buffers; Convert then cuts the output into bands of whole
 * row pairs, which RowPool shares between its workers and the calling thread. Bands write separate
 * rows of the output, so they need no lock. SDR scaling goes through swscale, which for NV12
 * handles the whole picture in one call; HDR scaling uses the sampler here.
 */
#include "stream/colour_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace Pylonar::Stream {
namespace {

// BT.709 coefficients scaled to the limited-range code spans (219 for luma, 224 for chroma)
// in 16-bit fixed point.
constexpr int Fixed(double v) { return v >= 0 ? static_cast<int>(v * 65536.0 + 0.5) : -static_cast<int>(-v * 65536.0 + 0.5); }
// With these spans black comes out as 16 and white as 235: the luma factors are 11966, 40254 and
// 4064, and their sum 56284 times 255, plus the offset of 16 and the rounding half, shifted right
// by 16, is 235.
constexpr double YSpan = 219.0 / 255.0;
constexpr double CSpan = 224.0 / 255.0;
constexpr int YR = Fixed(0.2126 * YSpan), YG = Fixed(0.7152 * YSpan), YB = Fixed(0.0722 * YSpan);
constexpr int UR = Fixed(-0.114572 * CSpan), UG = Fixed(-0.385428 * CSpan), UB = Fixed(0.5 * CSpan);
constexpr int VR = Fixed(0.5 * CSpan), VG = Fixed(-0.454153 * CSpan), VB = Fixed(-0.045847 * CSpan);

inline uint8_t LumaOf(int r, int g, int b) {
  return static_cast<uint8_t>((YR * r + YG * g + YB * b + (16 << 16) + (1 << 15)) >> 16);
}
inline uint8_t UOf(int r, int g, int b) {
  return static_cast<uint8_t>((UR * r + UG * g + UB * b + (128 << 16) + (1 << 15)) >> 16);
}
inline uint8_t VOf(int r, int g, int b) {
  return static_cast<uint8_t>((VR * r + VG * g + VB * b + (128 << 16) + (1 << 15)) >> 16);
}

// One row of luma from pixel `begin` on: the reference the vector rows match byte for byte.
void LumaRowScalar(const uint8_t* __restrict src, uint8_t* __restrict dst, int begin, int width) {
  for (int x = begin; x < width; ++x) {
    const uint8_t* p = src + 4 * x;
    dst[x] = static_cast<uint8_t>((YB * p[0] + YG * p[1] + YR * p[2] + (16 << 16) + (1 << 15)) >> 16);
  }
}

// One row of NV12 chroma from two BGRA rows, from chroma sample `begin` on: U and V of the 2x2
// sums.
void ChromaRowScalar(const uint8_t* __restrict a, const uint8_t* __restrict b, uint8_t* __restrict dst, int begin,
                     int width) {
  for (int x = begin; x < width / 2; ++x) {
    const uint8_t* p = a + 8 * x;
    const uint8_t* q = b + 8 * x;
    int sb = p[0] + p[4] + q[0] + q[4];
    int sg = p[1] + p[5] + q[1] + q[5];
    int sr = p[2] + p[6] + q[2] + q[6];
    // The sums cover four pixels, so the shift is 18 rather than 16: the division by 4 and the
    // removal of the fixed point happen in one rounding.
    dst[2 * x] = static_cast<uint8_t>((UR * sr + UG * sg + UB * sb + (128 << 18) + (1 << 17)) >> 18);
    dst[2 * x + 1] = static_cast<uint8_t>((VR * sr + VG * sg + VB * sb + (128 << 18) + (1 << 17)) >> 18);
  }
}

void LumaRowPlain(const uint8_t* src, uint8_t* dst, int width) { LumaRowScalar(src, dst, 0, width); }
void ChromaRowPlain(const uint8_t* a, const uint8_t* b, uint8_t* dst, int width) {
  ChromaRowScalar(a, b, dst, 0, width);
}

#if defined(__x86_64__)
// The same rows with AVX2, 16 pixels a step, the same integer arithmetic as the scalar rows
// (so the same bytes). A BGRA pixel is one 32-bit lane; masked, its bytes B and R are the two
// 16-bit words of the lane, shifted, G and A, so one multiply-add of word pairs gives
// B x cb + R x cr per pixel and another G x cg (A x 0). The luma coefficient of G does not fit a
// signed word: it is used as cg - 65536, and G x 65536 added back after the shift (as G).
inline int32_t Words(int lo, int hi) {
  // Casting through uint16_t keeps a negative lo from spreading its sign into the high word. YG =
  // 40254 is stored as 40254 - 65536 = -25282, the form Luma8 expects.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                              (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
}

// Two vectors of eight 32-bit values (0..255) as 16 bytes in order.
__attribute__((target("avx2"))) inline void Store16(uint8_t* dst, __m256i a, __m256i b) {
  // packs_epi32 works inside each 128-bit half and yields a-low, b-low, a-high, b-high; the
  // permute swaps the middle two quarters back into pixel order.
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                   _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
}

// Worked for G = 255 with B = R = 0: -25282 * 255 + 1081344 = -5365566, which shifted right by 16
// is -82, and adding G gives 173, the same as LumaRowScalar. The shift has to be the arithmetic
// one, because the sum can be negative.
__attribute__((target("avx2"))) inline __m256i Luma8(const uint8_t* src) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i br = _mm256_and_si256(v, _mm256_set1_epi32(0x00FF00FF));
  const __m256i ga = _mm256_srli_epi16(v, 8);
  const __m256i sum = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(br, _mm256_set1_epi32(Words(YB, YR))),
                       _mm256_madd_epi16(ga, _mm256_set1_epi32(Words(YG, 0)))),
      _mm256_set1_epi32((16 << 16) + (1 << 15)));
  return _mm256_add_epi32(_mm256_srai_epi32(sum, 16), _mm256_and_si256(ga, _mm256_set1_epi32(0xFFFF)));
}

__attribute__((target("avx2"))) void LumaRowAvx2(const uint8_t* src, uint8_t* dst, int width) {
  int x = 0;
  // Sixteen pixels are 64 source bytes; the loop stops before a step would pass the end of the
  // row, and the scalar row finishes the rest.
  for (; x + 16 <= width; x += 16) Store16(dst + x, Luma8(src + 4 * x), Luma8(src + 4 * x + 32));
  LumaRowScalar(src, dst, x, width);
}

// U and V of four 2x2 blocks (eight pixels of each row) as [U V U V U V U V].
__attribute__((target("avx2"))) inline __m256i Chroma8(const uint8_t* a, const uint8_t* b) {
  const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  const __m256i low = _mm256_set1_epi32(0x00FF00FF);
  __m256i br = _mm256_add_epi16(_mm256_and_si256(va, low), _mm256_and_si256(vb, low));
  __m256i ga = _mm256_add_epi16(_mm256_srli_epi16(va, 8), _mm256_srli_epi16(vb, 8));
  // Both lanes of a pixel pair hold the pair's sums: the even lane weighs them for U, the odd
  // one for V.
  br = _mm256_add_epi16(br, _mm256_shuffle_epi32(br, _MM_SHUFFLE(2, 3, 0, 1)));
  ga = _mm256_add_epi16(ga, _mm256_shuffle_epi32(ga, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m256i cbr = _mm256_setr_epi32(Words(UB, UR), Words(VB, VR), Words(UB, UR), Words(VB, VR), Words(UB, UR),
                                        Words(VB, VR), Words(UB, UR), Words(VB, VR));
  const __m256i cg = _mm256_setr_epi32(Words(UG, 0), Words(VG, 0), Words(UG, 0), Words(VG, 0), Words(UG, 0),
                                       Words(VG, 0), Words(UG, 0), Words(VG, 0));
  const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(br, cbr), _mm256_madd_epi16(ga, cg)),
                                       _mm256_set1_epi32((128 << 18) + (1 << 17)));
  return _mm256_srai_epi32(sum, 18);
}

__attribute__((target("avx2"))) void ChromaRowAvx2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int width) {
  int x = 0;  // chroma samples, two pixels each
  for (; 2 * x + 16 <= width; x += 8)
    Store16(dst + 2 * x, Chroma8(a + 8 * x, b + 8 * x), Chroma8(a + 8 * x + 32, b + 8 * x + 32));
  ChromaRowScalar(a, b, dst, x, width);
}
#endif

struct RowCode {
  void (*luma)(const uint8_t*, uint8_t*, int);
  void (*chroma)(const uint8_t*, const uint8_t*, uint8_t*, int);
  const char* name;
};

// Asks the CPU at the first call and keeps the answer; C++ runs the static's initialiser once even
// when several pool threads arrive together. Both choices give the same bytes, so the picture does
// not depend on the machine.
const RowCode& Rows() {
  static const RowCode code = [] {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return RowCode{LumaRowAvx2, ChromaRowAvx2, "avx2"};
#endif
    return RowCode{LumaRowPlain, ChromaRowPlain, "scalar"};
  }();
  return code;
}

void LumaRow(const uint8_t* src, uint8_t* dst, int width) { Rows().luma(src, dst, width); }

// Widens by moving the exponent from bias 15 to bias 127: 0x3C00 has exponent 15, which becomes
// 127, and is 1.0. Infinity and NaN keep their mantissa bits.
float HalfToFloat(uint16_t h) {
  uint32_t sign = (h & 0x8000u) << 16;
  uint32_t exp = (h >> 10) & 0x1F;
  uint32_t man = h & 0x3FF;
  uint32_t bits;
  if (exp == 0) {
    if (man == 0) {
      bits = sign;
    } else {
      // A subnormal has no implicit leading 1, so the mantissa is shifted until one appears and
      // the exponent drops with each shift: 0x0001 takes ten shifts, from 113 to 103, and is
      // 2^-24.
      exp = 127 - 15 + 1;
      while ((man & 0x400) == 0) {
        man <<= 1;
        --exp;
      }
      man &= 0x3FF;
      bits = sign | (exp << 23) | (man << 13);
    }
  } else if (exp == 31) {
    bits = sign | 0x7F800000u | (man << 13);
  } else {
    bits = sign | ((exp + 127 - 15) << 23) | (man << 13);
  }
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

Pq SourcePq(const uint8_t* row, int x, PixelFormat format, float sdrWhite) {
  if (format == PixelFormat::Bgra8) {
    const uint8_t* p = row + 4 * x;
    return PqColour8(p[2], p[1], p[0], sdrWhite);
  }
  // FP16 pixels are already linear, in the order R, G, B, A, so sdrWhite does not act on them, and
  // alpha is ignored. memcpy puts no alignment demand on the row.
  uint16_t h[4];
  std::memcpy(h, row + 8 * x, sizeof h);
  return PqColourFast(HalfToFloat(h[0]), HalfToFloat(h[1]), HalfToFloat(h[2]), false, sdrWhite);
}

constexpr int PqSteps = 1024;

// srgb maps an 8-bit code to linear light. pq is indexed by the fourth root of the light, which
// places many entries near black, where the PQ curve is steepest.
struct PqTables {
  float srgb[256];
  float pq[PqSteps + 2];
};

const PqTables& Tables() {
  static const PqTables t = [] {
    PqTables x;
    for (int i = 0; i < 256; ++i) x.srgb[i] = SrgbToLinear(i / 255.0f);
    for (int i = 0; i <= PqSteps + 1; ++i) {
      double q = std::min(1.0, static_cast<double>(i) / PqSteps);
      x.pq[i] = PqEncode(static_cast<float>(q * q * q * q));
    }
    return x;
  }();
  return t;
}

// Interpolates between neighbouring entries: light 0.01 has the fourth root 0.3162, times 1024 is
// 323.8, so the result lies 0.8 of the way from entry 323 to entry 324. Light of 1 and above
// returns the entry for full scale.
inline float PqLookup(const PqTables& t, float linear) {
  float l = std::clamp(linear, 0.0f, 1.0f);
  float q = std::sqrt(std::sqrt(l)) * PqSteps;
  int i = static_cast<int>(q);
  if (i >= PqSteps) return t.pq[PqSteps];
  float f = q - static_cast<float>(i);
  return t.pq[i] + (t.pq[i + 1] - t.pq[i]) * f;
}

// Input is linear light with BT.709 primaries, where 1.0 stands for 80 cd/m2; the matrix moves it
// to BT.2020 before the curve. PQ counts from 10000 cd/m2, so 1.0 becomes 80 / 10000 = 0.008.
// Negative components, which scRGB allows, are cut to 0.
Pq Bt2020Pq(const PqTables& t, float r, float g, float b) {
  float r2 = 0.6274040f * r + 0.3292820f * g + 0.0433136f * b;
  float g2 = 0.0690970f * r + 0.9195400f * g + 0.0113612f * b;
  float b2 = 0.0163916f * r + 0.0880132f * g + 0.8955950f * b;
  auto scale = [](float v) { return std::max(v, 0.0f) * 80.0f / 10000.0f; };
  return {PqLookup(t, scale(r2)), PqLookup(t, scale(g2)), PqLookup(t, scale(b2))};
}

uint16_t Word10(float code) {
  float c = std::round(code);
  c = std::clamp(c, 0.0f, 1023.0f);
  return static_cast<uint16_t>(static_cast<int>(c) * 64);
}

}  // namespace

void Nv12Rows(const uint8_t* bgra, int bgraStride, int width, int rowBegin, int rowEnd, uint8_t* y, int yStride,
              uint8_t* uv, int uvStride);
void Pack444Rows(const uint8_t* bgra, int bgraStride, int width, int height, int rowBegin, int rowEnd, uint8_t* y,
                 int yStride, uint8_t* uv, int uvStride);
void P010Rows(const uint8_t* src, int srcStride, PixelFormat format, int width, int rowBegin, int rowEnd,
              float sdrWhite, uint16_t* y, int yStrideWords, uint16_t* uv, int uvStrideWords);

// ---- RowPool ----

RowPool::RowPool(int threads) {
  try {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // Fewer helpers than asked: the caller does the rest.
  }
}

// quit_ is set under the mutex so that a worker cannot test it, miss the change and then sleep
// through the notification.
RowPool::~RowPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

// Called with the lock held and returns with it held; the band itself runs unlocked so that other
// threads can take theirs. next_ counts bands handed out and pending_ bands not yet finished: the
// last one to finish, not the last one taken, wakes Run.
bool RowPool::TakeAndRun(std::unique_lock<std::mutex>& lock) {
  if (!job_ || next_ >= total_) return false;
  int band = next_++;
  const std::function<void(int)>* job = job_;
  lock.unlock();
  (*job)(band);
  lock.lock();
  if (--pending_ == 0) done_.notify_all();
  return true;
}

// Waiting on generation_ rather than job_ lets a worker that has run out of bands sleep until the
// next job instead of spinning on the current one. A worker that starts after Run raised the count
// sits that job out; the caller takes bands itself, so the job still completes.
void RowPool::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  uint64_t seen = generation_;
  for (;;) {
    wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
    if (quit_) return;
    seen = generation_;
    while (TakeAndRun(lock)) {
    }
  }
}

// The calling thread works on bands too and returns once all are finished, so fn and what it
// captures may live on the caller's stack. The job fields hold a single job, so calls must not
// overlap.
void RowPool::Run(int bands, const std::function<void(int)>& fn) {
  if (bands <= 1 || workers_.empty()) {
    for (int i = 0; i < bands; ++i) fn(i);
    return;
  }
  std::unique_lock<std::mutex> lock(mu_);
  job_ = &fn;
  next_ = 0;
  total_ = bands;
  pending_ = bands;
  ++generation_;
  wake_.notify_all();
  while (TakeAndRun(lock)) {
  }
  done_.wait(lock, [&] { return pending_ == 0; });
  // A worker that wakes late then finds no job and does not touch fn, which may be gone by that
  // time.
  job_ = nullptr;
}

Yuv8 Bt709Limited(uint8_t r, uint8_t g, uint8_t b) { return {LumaOf(r, g, b), UOf(r, g, b), VOf(r, g, b)}; }

void BgraToNv12(const uint8_t* bgra, int bgraStride, int width, int height, uint8_t* y, int yStride,
                uint8_t* uv, int uvStride) {
  Nv12Rows(bgra, bgraStride, width, 0, height, y, yStride, uv, uvStride);
}

namespace {

// Works on pairs of rows because two rows share one chroma row: rowBegin has to be even, and a
// last row without a partner is not converted. y and uv are the starts of the planes, not of the
// band, and strides count bytes.
void Nv12RowsWith(const RowCode& code, const uint8_t* bgra, int bgraStride, int width, int rowBegin, int rowEnd,
                  uint8_t* y, int yStride, uint8_t* uv, int uvStride) {
  for (int row = rowBegin; row + 1 < rowEnd; row += 2) {
    const uint8_t* a = bgra + static_cast<ptrdiff_t>(row) * bgraStride;
    const uint8_t* b = a + bgraStride;
    code.luma(a, y + static_cast<ptrdiff_t>(row) * yStride, width);
    code.luma(b, y + static_cast<ptrdiff_t>(row + 1) * yStride, width);
    code.chroma(a, b, uv + static_cast<ptrdiff_t>(row / 2) * uvStride, width);
  }
}

}  // namespace

void Nv12Rows(const uint8_t* bgra, int bgraStride, int width, int rowBegin, int rowEnd, uint8_t* y, int yStride,
              uint8_t* uv, int uvStride) {
  Nv12RowsWith(Rows(), bgra, bgraStride, width, rowBegin, rowEnd, y, yStride, uv, uvStride);
}

void BgraToNv12Scalar(const uint8_t* bgra, int bgraStride, int width, int height, uint8_t* y, int yStride,
                      uint8_t* uv, int uvStride) {
  static const RowCode plain{LumaRowPlain, ChromaRowPlain, "scalar"};
  Nv12RowsWith(plain, bgra, bgraStride, width, 0, height, y, yStride, uv, uvStride);
}

const char* Nv12RowCode() { return Rows().name; }

void Pack444(const uint8_t* bgra, int bgraStride, int width, int height, uint8_t* y, int yStride,
             uint8_t* uv, int uvStride) {
  Pack444Rows(bgra, bgraStride, width, height, 0, height, y, yStride, uv, uvStride);
}

// Expects even sizes; each pixel then keeps its own U and V, with no averaging. The luma plane
// needs 2 * height rows and the chroma plane height rows. At height 1080, pixel (3, 2) puts U and
// V at bytes 2 and 3 of chroma row 540 + 1 = 541, while pixel (3, 5) puts U in luma row 1080 + 2 =
// 1082 and V in luma row 1080 + 540 + 2 = 1622.
void Pack444Rows(const uint8_t* bgra, int bgraStride, int width, int height, int rowBegin, int rowEnd, uint8_t* y,
                 int yStride, uint8_t* uv, int uvStride) {
  const int halfH = height / 2;
  for (int row = rowBegin; row < rowEnd; ++row) {
    const uint8_t* src = bgra + static_cast<ptrdiff_t>(row) * bgraStride;
    LumaRow(src, y + static_cast<ptrdiff_t>(row) * yStride, width);
    if (row % 2 == 0) {
      // Even row: U, V of the even columns into the top chroma, of the odd columns into the
      // bottom chroma.
      uint8_t* top = uv + static_cast<ptrdiff_t>(row / 2) * uvStride;
      uint8_t* bottom = uv + static_cast<ptrdiff_t>(halfH + row / 2) * uvStride;
      for (int x = 0; x < width / 2; ++x) {
        const uint8_t* p = src + 8 * x;
        top[2 * x] = UOf(p[2], p[1], p[0]);
        top[2 * x + 1] = VOf(p[2], p[1], p[0]);
        bottom[2 * x] = UOf(p[6], p[5], p[4]);
        bottom[2 * x + 1] = VOf(p[6], p[5], p[4]);
      }
    } else {
      // Odd row: full-width U into the lower half's upper quarter, V into its lower quarter.
      uint8_t* uRow = y + static_cast<ptrdiff_t>(height + row / 2) * yStride;
      uint8_t* vRow = y + static_cast<ptrdiff_t>(height + halfH + row / 2) * yStride;
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = src + 4 * x;
        uRow[x] = UOf(p[2], p[1], p[0]);
        vRow[x] = VOf(p[2], p[1], p[0]);
      }
    }
  }
}

// Undoes Pack444Rows exactly for even sizes, since the packing only moves the values. The three
// outputs are full-size planes with no padding between rows.
void Unpack444(const uint8_t* y, int yStride, const uint8_t* uv, int uvStride, int width, int height,
               uint8_t* outY, uint8_t* outU, uint8_t* outV) {
  const int halfH = height / 2;
  for (int row = 0; row < height; ++row) {
    std::memcpy(outY + static_cast<ptrdiff_t>(row) * width, y + static_cast<ptrdiff_t>(row) * yStride, width);
    uint8_t* u = outU + static_cast<ptrdiff_t>(row) * width;
    uint8_t* v = outV + static_cast<ptrdiff_t>(row) * width;
    if (row % 2 == 0) {
      const uint8_t* top = uv + static_cast<ptrdiff_t>(row / 2) * uvStride;
      const uint8_t* bottom = uv + static_cast<ptrdiff_t>(halfH + row / 2) * uvStride;
      for (int x = 0; x < width / 2; ++x) {
        u[2 * x] = top[2 * x];
        v[2 * x] = top[2 * x + 1];
        u[2 * x + 1] = bottom[2 * x];
        v[2 * x + 1] = bottom[2 * x + 1];
      }
    } else {
      std::memcpy(u, y + static_cast<ptrdiff_t>(height + row / 2) * yStride, width);
      std::memcpy(v, y + static_cast<ptrdiff_t>(height + halfH + row / 2) * yStride, width);
    }
  }
}

float SrgbToLinear(float c) {
  c = std::clamp(c, 0.0f, 1.0f);
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float PqEncode(float linear) {
  float l = std::clamp(linear, 0.0f, 1.0f);
  float p = std::pow(l, 0.1593017578125f);
  return std::pow((0.8359375f + 18.8515625f * p) / (1.0f + 18.6875f * p), 78.84375f);
}

// Computes the curve itself for each component, where PqColourFast reads the table. With srgb set
// the input is gamma-coded and sdrWhite places its white: 2.5 means 2.5 * 80 = 200 cd/m2, so
// PqEncode gets 0.02.
Pq PqColour(float r, float g, float b, bool srgb, float sdrWhite) {
  if (srgb) {
    r = SrgbToLinear(r) * sdrWhite;
    g = SrgbToLinear(g) * sdrWhite;
    b = SrgbToLinear(b) * sdrWhite;
  }
  float r2 = 0.6274040f * r + 0.3292820f * g + 0.0433136f * b;
  float g2 = 0.0690970f * r + 0.9195400f * g + 0.0113612f * b;
  float b2 = 0.0163916f * r + 0.0880132f * g + 0.8955950f * b;
  auto scale = [](float v) { return std::clamp(std::max(v, 0.0f) * 80.0f / 10000.0f, 0.0f, 1.0f); };
  return {PqEncode(scale(r2)), PqEncode(scale(g2)), PqEncode(scale(b2))};
}

Pq PqColourFast(float r, float g, float b, bool srgb, float sdrWhite) {
  const PqTables& t = Tables();
  if (srgb) {
    r = SrgbToLinear(r) * sdrWhite;
    g = SrgbToLinear(g) * sdrWhite;
    b = SrgbToLinear(b) * sdrWhite;
  }
  return Bt2020Pq(t, r, g, b);
}

Pq PqColour8(uint8_t r, uint8_t g, uint8_t b, float sdrWhite) {
  const PqTables& t = Tables();
  return Bt2020Pq(t, t.srgb[r] * sdrWhite, t.srgb[g] * sdrWhite, t.srgb[b] * sdrWhite);
}

// Limited range in 10 bits: luma 0..1 goes to 64..940. The weights apply to the PQ-coded
// components, as in BT.2020 with non-constant luminance.
uint16_t P010Luma(const Pq& c) {
  float luma = 0.2627f * c.r + 0.6780f * c.g + 0.0593f * c.b;
  return Word10(64.0f + 876.0f * luma);
}

void P010Chroma(const Pq& a, uint16_t* cb, uint16_t* cr) {
  float y = 0.2627f * a.r + 0.6780f * a.g + 0.0593f * a.b;
  // The divisors 1.8814 = 2 * (1 - 0.0593) and 1.4746 = 2 * (1 - 0.2627) bring both differences to
  // -0.5..0.5, so codes run from 64 to 960 and greys give 512.
  float u = (a.b - y) / 1.8814f;
  float v = (a.r - y) / 1.4746f;
  *cb = Word10(512.0f + 896.0f * u);
  *cr = Word10(512.0f + 896.0f * v);
}

void ToP010(const uint8_t* src, int srcStride, PixelFormat format, int width, int height, float sdrWhite,
            uint16_t* y, int yStrideWords, uint16_t* uv, int uvStrideWords) {
  P010Rows(src, srcStride, format, width, 0, height, sdrWhite, y, yStrideWords, uv, uvStrideWords);
}

void P010Rows(const uint8_t* src, int srcStride, PixelFormat format, int width, int rowBegin, int rowEnd,
              float sdrWhite, uint16_t* y, int yStrideWords, uint16_t* uv, int uvStrideWords) {
  // The PQ colours of both rows are kept so that the chroma step can average them without
  // converting the pixels again. Output strides count 16-bit words, the source stride bytes.
  std::vector<Pq> rowA(width), rowB(width);
  for (int row = rowBegin; row + 1 < rowEnd; row += 2) {
    const uint8_t* a = src + static_cast<ptrdiff_t>(row) * srcStride;
    const uint8_t* b = a + srcStride;
    for (int x = 0; x < width; ++x) {
      rowA[x] = SourcePq(a, x, format, sdrWhite);
      rowB[x] = SourcePq(b, x, format, sdrWhite);
      y[static_cast<ptrdiff_t>(row) * yStrideWords + x] = P010Luma(rowA[x]);
      y[static_cast<ptrdiff_t>(row + 1) * yStrideWords + x] = P010Luma(rowB[x]);
    }
    uint16_t* c = uv + static_cast<ptrdiff_t>(row / 2) * uvStrideWords;
    for (int x = 0; x + 1 < width; x += 2) {
      Pq avg{(rowA[x].r + rowA[x + 1].r + rowB[x].r + rowB[x + 1].r) / 4,
             (rowA[x].g + rowA[x + 1].g + rowB[x].g + rowB[x + 1].g) / 4,
             (rowA[x].b + rowA[x + 1].b + rowB[x].b + rowB[x + 1].b) / 4};
      P010Chroma(avg, &c[x], &c[x + 1]);
    }
  }
}

namespace {

// The source's value at (sx, sy) in source pixels (pixel centres at i + 0.5), filtered
// linearly between the four nearest pixels with their edges repeated: what the GPU's linear
// sampler gives.
void SampleRaw(const uint8_t* src, int stride, PixelFormat format, int w, int h, float sx, float sy, float out[3]) {
  // floor, not a cast, because the position can be negative: sx = 0.25 gives fx = -0.25, x0 = -1
  // and wx = 0.75, and both columns clamp to 0, which repeats the edge pixel.
  float fx = sx - 0.5f, fy = sy - 0.5f;
  int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
  float wx = fx - static_cast<float>(x0), wy = fy - static_cast<float>(y0);
  int xs[2] = {std::clamp(x0, 0, w - 1), std::clamp(x0 + 1, 0, w - 1)};
  int ys[2] = {std::clamp(y0, 0, h - 1), std::clamp(y0 + 1, 0, h - 1)};
  float acc[3] = {0, 0, 0};
  for (int j = 0; j < 2; ++j) {
    const uint8_t* row = src + static_cast<ptrdiff_t>(ys[j]) * stride;
    for (int i = 0; i < 2; ++i) {
      float weight = (i ? wx : 1 - wx) * (j ? wy : 1 - wy);
      float v[3];
      if (format == PixelFormat::Bgra8) {
        const uint8_t* p = row + 4 * xs[i];
        v[0] = p[2] / 255.0f;
        v[1] = p[1] / 255.0f;
        v[2] = p[0] / 255.0f;
      } else {
        uint16_t hv[4];
        std::memcpy(hv, row + 8 * xs[i], sizeof hv);
        v[0] = HalfToFloat(hv[0]);
        v[1] = HalfToFloat(hv[1]);
        v[2] = HalfToFloat(hv[2]);
      }
      for (int c = 0; c < 3; ++c) acc[c] += weight * v[c];
    }
  }
  for (int c = 0; c < 3; ++c) out[c] = acc[c];
}

}  // namespace

// P010 rows of an output picture of outW x outH sampled from a source of another size.
void P010RowsScaled(const uint8_t* src, int srcStride, PixelFormat format, int srcW, int srcH, int outW, int outH,
                    int rowBegin, int rowEnd, float sdrWhite, uint16_t* y, int yStrideWords, uint16_t* uv,
                    int uvStrideWords) {
  // Maps output pixel centres to source positions: from 3840 to 1920 kx is 2, so output x = 0
  // samples at 1.0, halfway between the centres of source pixels 0 and 1. Positions follow from
  // the row in the whole picture, so bands meet without a seam.
  const float kx = static_cast<float>(srcW) / outW, ky = static_cast<float>(srcH) / outH;
  const bool srgb = format == PixelFormat::Bgra8;
  std::vector<Pq> rowA(outW), rowB(outW);
  for (int row = rowBegin; row + 1 < rowEnd; row += 2) {
    for (int x = 0; x < outW; ++x) {
      float v[3];
      SampleRaw(src, srcStride, format, srcW, srcH, (x + 0.5f) * kx, (row + 0.5f) * ky, v);
      rowA[x] = PqColourFast(v[0], v[1], v[2], srgb, sdrWhite);
      SampleRaw(src, srcStride, format, srcW, srcH, (x + 0.5f) * kx, (row + 1.5f) * ky, v);
      rowB[x] = PqColourFast(v[0], v[1], v[2], srgb, sdrWhite);
      y[static_cast<ptrdiff_t>(row) * yStrideWords + x] = P010Luma(rowA[x]);
      y[static_cast<ptrdiff_t>(row + 1) * yStrideWords + x] = P010Luma(rowB[x]);
    }
    uint16_t* c = uv + static_cast<ptrdiff_t>(row / 2) * uvStrideWords;
    for (int x = 0; x + 1 < outW; x += 2) {
      Pq avg{(rowA[x].r + rowA[x + 1].r + rowB[x].r + rowB[x + 1].r) / 4,
             (rowA[x].g + rowA[x + 1].g + rowB[x].g + rowB[x + 1].g) / 4,
             (rowA[x].b + rowA[x + 1].b + rowB[x].b + rowB[x + 1].b) / 4};
      P010Chroma(avg, &c[x], &c[x + 1]);
    }
  }
}

// Packed 4:4:4 doubles the height, so the doubled value is held against the limit: for H.264, 1080
// rows become 2160 and fit, while 1200 become 2400 and do not.
bool Chroma444Fits(Codec codec, int outWidth, int outHeight) {
  int limit = codec == Codec::H264 ? 2304 : 8192;
  return 2 * outHeight <= limit && outWidth <= 8192;
}

Converter::Converter() = default;
Converter::~Converter() { Teardown(); }

Code Converter::Setup(int captureWidth, int captureHeight, int outWidth, int outHeight, bool want444, bool hdr,
                      Codec codec, float sdrWhite) {
  // Clears first, so a Setup that fails leaves out_ empty and Convert returns Fail instead of
  // using old buffers.
  Teardown();
  if (captureWidth < 2 || captureHeight < 2 || outWidth < 2 || outHeight < 2) return InvalidArg;
  if (!pool_) {
    unsigned cores = std::thread::hardware_concurrency();
    // Helpers beside the calling thread: 3 from 8 cores, 1 from 4, otherwise none, also when the
    // core count is unknown (0). Teardown keeps the pool, so a later Setup does not start the
    // threads again.
    pool_ = std::make_unique<RowPool>(cores >= 8 ? 3 : cores >= 4 ? 1 : 0);
  }
  capW_ = captureWidth;
  capH_ = captureHeight;
  // 4:2:0 chroma covers 2x2 blocks, so an odd output size is rounded down: 1081 becomes 1080, and
  // a capture of 1081 rows then goes through scaling.
  outW_ = outWidth & ~1;
  outH_ = outHeight & ~1;
  hdr_ = hdr;
  sdrWhite_ = sdrWhite;
  if (hdr_) {
    // HDR needs no swscale context, as P010RowsScaled does its scaling, and the packed layout is
    // 8-bit.
    use444_ = false;
  } else {
    use444_ = want444 && Chroma444Fits(codec, outW_, outH_);
    if (capW_ != outW_ || capH_ != outH_) {
      AVPixelFormat dst = use444_ ? AV_PIX_FMT_BGRA : AV_PIX_FMT_NV12;
      sws_ = sws_getContext(capW_, capH_, AV_PIX_FMT_BGRA, outW_, outH_, dst, SWS_BILINEAR, nullptr, nullptr,
                            nullptr);
      if (!sws_) return Fail;
      if (!use444_) {
        // Sets BT.709 with full-range input and limited-range output, to match the unscaled rows;
        // swscale would otherwise use its default BT.601 matrix.
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(sws_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
      }
    }
  }
  Allocate();
  return Ok;
}

void Converter::Allocate() {
  out_.width = outW_;
  // Packed 1920x1080 takes 2160 luma rows and 1080 chroma rows of 1920 bytes. A chroma row is as
  // long as a luma row: half as many samples, with two values each.
  out_.height = use444_ ? 2 * outH_ : outH_;
  out_.tenBit = hdr_;
  int bpc = hdr_ ? 2 : 1;
  out_.lumaStride = outW_ * bpc;
  out_.chromaStride = outW_ * bpc;
  out_.luma.assign(static_cast<size_t>(out_.lumaStride) * out_.height, hdr_ ? 0 : 16);
  out_.chroma.assign(static_cast<size_t>(out_.chromaStride) * (out_.height / 2), hdr_ ? 0 : 128);
  if (use444_ && sws_) scaled_.assign(static_cast<size_t>(outW_) * outH_ * 4, 0);
}

void Converter::Teardown() {
  if (sws_) sws_freeContext(sws_);
  sws_ = nullptr;
  scaled_.clear();
  out_ = EncoderPicture{};
  use444_ = false;
}

// Sets up NV12 again at the same sizes; the codec passed has no effect because want444 is false.
// The output is replaced by one of half the height, so pointers into the old one are no longer
// valid.
void Converter::Drop444() {
  if (!use444_) return;
  int cw = capW_, ch = capH_, ow = outW_, oh = outH_;
  bool hdr = hdr_;
  float white = sdrWhite_;
  Setup(cw, ch, ow, oh, false, hdr, Codec::H264, white);
}

Code Converter::Convert(const SourcePicture& src) {
  if (out_.luma.empty()) return Fail;
  if (src.width != capW_ || src.height != capH_ || !src.data) return InvalidArg;
  // Bands of an even number of rows, one per thread of the pool.
  const int bands = outH_ >= 64 ? pool_->Bands() : 1;
  auto bandRows = [&](int band, int& begin, int& end) {
    // Rounds up in row pairs, so a band starts on an even row. With 4 bands, 1080 rows give 270
    // each, and 1082 give 272, 272, 272 and 266. The min calls shorten the last band or leave it
    // empty.
    int rows = (outH_ / 2 + bands - 1) / bands * 2;
    begin = std::min(outH_, band * rows);
    end = std::min(outH_, begin + rows);
  };
  if (hdr_) {
    pool_->Run(bands, [&](int band) {
      int b, e;
      bandRows(band, b, e);
      auto* y = reinterpret_cast<uint16_t*>(out_.luma.data());
      auto* uv = reinterpret_cast<uint16_t*>(out_.chroma.data());
      if (capW_ == outW_ && capH_ == outH_)
        P010Rows(src.data, src.stride, src.format, outW_, b, e, sdrWhite_, y, out_.lumaStride / 2, uv,
                 out_.chromaStride / 2);
      else
        P010RowsScaled(src.data, src.stride, src.format, capW_, capH_, outW_, outH_, b, e, sdrWhite_, y,
                       out_.lumaStride / 2, uv, out_.chromaStride / 2);
    });
    return Ok;
  }
  if (src.format != PixelFormat::Bgra8) return NotImplemented;
  if (use444_) {
    const uint8_t* pix = src.data;
    int stride = src.stride;
    if (sws_) {
      const uint8_t* in[4] = {src.data, nullptr, nullptr, nullptr};
      int inStride[4] = {src.stride, 0, 0, 0};
      uint8_t* dst[4] = {scaled_.data(), nullptr, nullptr, nullptr};
      int dstStride[4] = {outW_ * 4, 0, 0, 0};
      if (sws_scale(sws_, in, inStride, 0, capH_, dst, dstStride) <= 0) return Fail;
      pix = scaled_.data();
      stride = outW_ * 4;
    }
    pool_->Run(bands, [&](int band) {
      int b, e;
      bandRows(band, b, e);
      Pack444Rows(pix, stride, outW_, outH_, b, e, out_.luma.data(), out_.lumaStride, out_.chroma.data(),
                  out_.chromaStride);
    });
    return Ok;
  }
  if (sws_) {
    const uint8_t* in[4] = {src.data, nullptr, nullptr, nullptr};
    int inStride[4] = {src.stride, 0, 0, 0};
    uint8_t* dst[4] = {out_.luma.data(), out_.chroma.data(), nullptr, nullptr};
    int dstStride[4] = {out_.lumaStride, out_.chromaStride, 0, 0};
    return sws_scale(sws_, in, inStride, 0, capH_, dst, dstStride) > 0 ? Ok : Fail;
  }
  pool_->Run(bands, [&](int band) {
    int b, e;
    bandRows(band, b, e);
    Nv12Rows(src.data, src.stride, outW_, b, e, out_.luma.data(), out_.lumaStride, out_.chroma.data(),
             out_.chromaStride);
  });
  return Ok;
}

}  // namespace Pylonar::Stream
