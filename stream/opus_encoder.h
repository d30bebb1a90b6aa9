// Opus encoding of captured sound: 48 000 Hz stereo in 10 ms packets, restricted low delay;
// other capture rates are resampled linearly, the position carried from block to block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct OpusEncoder;

namespace Pylonar::Stream {

class OpusStream {
 public:
  // Null for a rate outside 8000..192 000 or when the encoder cannot be made; `kbps` of 0 or
  // less means 128.
  static OpusStream* Open(int32_t rate, int32_t kbps);
  ~OpusStream();
  void Push(const int16_t* samples, int32_t frames);
  // One packet of 480 frames, 0 with fewer than 10 ms pending, or the encoder's negative error.
  int32_t Pull(uint8_t* out, int32_t capacity);
  int32_t Preskip();
  // Samples (not frames) waiting at 48 000 Hz.
  size_t Pending() const { return pending_.size(); }
  int32_t BitRate();

 private:
  OpusStream() = default;
  ::OpusEncoder* enc_ = nullptr;
  int32_t rate_ = 48000;
  double position_ = 0;
  int16_t lastL_ = 0, lastR_ = 0;
  bool primed_ = false;
  std::vector<int16_t> pending_;
};

}  // namespace Pylonar::Stream
