// AAC encoding of captured sound in ADTS frames, through FFmpeg's AAC encoder. Input is
// interleaved 16-bit PCM at the rate the encoder was opened with; the encoder takes whole
// frames of 1024 samples, so what is left over waits for the next block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace Pylonar::Stream {

using AacOutFn = void (*)(void* user, const uint8_t* data, int32_t length);

// The 7-byte ADTS header of one frame of `payload` bytes (AAC LC); false for a rate without
// an ADTS frequency index, a channel count outside 1..7 or a payload above 8184 bytes.
bool AdtsHeader(int32_t rate, int32_t channels, size_t payload, uint8_t out[7]);

class AacStream {
 public:
  static AacStream* Open(int32_t rate, int32_t channels, int32_t bytesPerSecond);
  ~AacStream();
  // Number of ADTS frames delivered through `fn` during this call; 0 when the input was refused.
  int32_t Encode(const int16_t* samples, int32_t frames, AacOutFn fn, void* user);
  // The running time in units of 100 ns.
  int64_t Time() const { return time_; }

 private:
  AacStream() = default;
  int32_t Drain(AacOutFn fn, void* user);
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int32_t rate_ = 0, channels_ = 0;
  int64_t time_ = 0;
  int64_t pts_ = 0;
  std::vector<int16_t> pending_;
  std::vector<uint8_t> out_;
};

}  // namespace Pylonar::Stream
