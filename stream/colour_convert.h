// Colour conversion of captured pictures into the encoder's input picture:
// - BGRA to NV12, BT.709 limited range (the ordinary path);
// - BGRA to a 4:2:0 NV12 picture of twice the height that carries full 4:4:4 chroma;
// - scRGB (or SDR BGRA) to P010 with the PQ curve and BT.2020 primaries (HDR).
// Same-size BGRA to NV12 uses our own integer code (AVX2 rows where the processor has them);
// scaling goes through libswscale.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "stream/stream_codes.h"
#include "stream/stream_flags.h"

struct SwsContext;

namespace Pylonar::Stream {

// ---- Pure conversions (all sizes even; strides in bytes) ----

// BT.709 limited-range codes of one BGRA pixel.
struct Yuv8 {
  uint8_t y, u, v;
};
Yuv8 Bt709Limited(uint8_t r, uint8_t g, uint8_t b);

// NV12 of a BGRA picture of the same size: chroma is the average of each 2x2 block.
void BgraToNv12(const uint8_t* bgra, int bgraStride, int width, int height, uint8_t* y, int yStride,
                uint8_t* uv, int uvStride);
// The same through the plain per-pixel rows: the reference that the vector rows BgraToNv12 uses
// where the processor has them (AVX2) give byte for byte.
void BgraToNv12Scalar(const uint8_t* bgra, int bgraStride, int width, int height, uint8_t* y, int yStride,
                      uint8_t* uv, int uvStride);
// The rows BgraToNv12 and the converter use on this processor: "avx2" or "scalar".
const char* Nv12RowCode();

// Packs full-resolution BT.709 limited Y, U and V of a width x height BGRA picture into an NV12
// picture of width x (2 x height): luma plane of 2 x height rows, chroma plane of height rows.
// Top half: every pixel's Y, with U and V of the even columns of the even rows as chroma. Bottom
// half: the upper quarter of its luma carries U of the odd rows, the lower quarter V of the odd
// rows (full width), and its chroma carries U and V of the odd columns of the even rows.
void Pack444(const uint8_t* bgra, int bgraStride, int width, int height, uint8_t* y, int yStride,
             uint8_t* uv, int uvStride);

// The receiver's side of Pack444: rebuilds the three full planes (width x height bytes each).
void Unpack444(const uint8_t* y, int yStride, const uint8_t* uv, int uvStride, int width, int height,
               uint8_t* outY, uint8_t* outU, uint8_t* outV);

// ---- HDR arithmetic ----

float SrgbToLinear(float c);
// SMPTE ST 2084 of a linear value where 1.0 is 10 000 nits.
float PqEncode(float linear);
// One source pixel as PQ-encoded BT.2020 RGB. `srgb`: the pixel is an SDR sRGB value in 0..1
// that is linearised and scaled by the SDR white level; otherwise it is scRGB (1.0 = 80 nits).
struct Pq {
  float r, g, b;
};
Pq PqColour(float r, float g, float b, bool srgb, float sdrWhite);
// The same through lookup tables (sRGB codes, and PQ sampled over the fourth root of the
// linear value): within a fiftieth of a 10-bit code of PqColour. Used for whole pictures.
Pq PqColourFast(float r, float g, float b, bool srgb, float sdrWhite);
Pq PqColour8(uint8_t r, uint8_t g, uint8_t b, float sdrWhite);
// The 16-bit P010 words (10-bit code in the top bits).
uint16_t P010Luma(const Pq& c);
void P010Chroma(const Pq& average, uint16_t* cb, uint16_t* cr);

// Default SDR white level: 203 nits in scRGB units (1.0 = 80 nits).
inline constexpr float DefaultSdrWhite = 2.5375f;

enum class PixelFormat { Bgra8, Rgba16F };

// P010 (luma plane and interleaved chroma plane, 16-bit words) of a same-size picture.
void ToP010(const uint8_t* src, int srcStride, PixelFormat format, int width, int height, float sdrWhite,
            uint16_t* y, int yStrideWords, uint16_t* uv, int uvStrideWords);

// ---- The session's conversion step ----

// A few worker threads that split one picture's rows between them.
class RowPool {
 public:
  // `threads` workers beside the caller (0: the caller does everything).
  explicit RowPool(int threads);
  ~RowPool();
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;
  int Bands() const { return static_cast<int>(workers_.size()) + 1; }
  // Runs fn(0) .. fn(bands - 1), the caller taking part, and returns when all are done.
  void Run(int bands, const std::function<void(int)>& fn);

 private:
  void Work();
  bool TakeAndRun(std::unique_lock<std::mutex>& lock);

  std::mutex mu_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> workers_;
  const std::function<void(int)>* job_ = nullptr;
  int next_ = 0, total_ = 0, pending_ = 0;
  uint64_t generation_ = 0;
  bool quit_ = false;
};

// One captured picture.
struct SourcePicture {
  const uint8_t* data = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::Bgra8;
};

// The encoder's input picture: NV12 (8-bit) or P010 (16-bit words), `height` rows of luma
// (doubled with 4:4:4) and height / 2 rows of interleaved chroma.
struct EncoderPicture {
  int width = 0;
  int height = 0;
  bool tenBit = false;
  int lumaStride = 0;    // bytes
  int chromaStride = 0;  // bytes
  std::vector<uint8_t> luma;
  std::vector<uint8_t> chroma;
};

// Whether 4:4:4 fits the encoder's limits at this output size.
bool Chroma444Fits(Codec codec, int outWidth, int outHeight);

class Converter {
 public:
  Converter();
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Sets up for capture size -> output size. `want444` is dropped (not an error) when the size
  // does not fit. HDR (P010) samples a source of another size with linear filtering.
  Code Setup(int captureWidth, int captureHeight, int outWidth, int outHeight, bool want444, bool hdr,
             Codec codec, float sdrWhite = DefaultSdrWhite);
  void Teardown();
  // Converts one picture of the capture size into Output().
  Code Convert(const SourcePicture& src);
  bool Chroma444InUse() const { return use444_; }
  bool HdrInUse() const { return hdr_; }
  // Goes back to the normal height (the encoder refused the doubled picture).
  void Drop444();
  const EncoderPicture& Output() const { return out_; }

 private:
  void Allocate();

  int capW_ = 0, capH_ = 0, outW_ = 0, outH_ = 0;
  bool use444_ = false;
  bool hdr_ = false;
  float sdrWhite_ = DefaultSdrWhite;
  std::unique_ptr<RowPool> pool_;   // created at the first set-up
  SwsContext* sws_ = nullptr;       // scaling for the ordinary and 4:4:4 paths
  std::vector<uint8_t> scaled_;     // BGRA at the output size (4:4:4 with scaling)
  EncoderPicture out_;
};

}  // namespace Pylonar::Stream
