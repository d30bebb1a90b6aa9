// Probe bursts: synthetic traffic shaped like a 60 frames-per-second video stream, 1024-byte
// packets of a header and zeros, with frame sizes after a chosen pattern.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>

namespace Pylonar::Link {

class LinkProbe {
 public:
  static constexpr uint8_t Marker = 0xD9;
  static constexpr size_t PacketSize = 1024;
  // The pattern names the viewer chooses.
  static constexpr const char* StartSpike = "start-spike";
  static constexpr const char* RandomPeaks = "random-peaks";
  static constexpr const char* PeriodicPeaks = "periodic-peaks";

  using Random = std::mt19937_64;
  // (bytes sent, frames sent). Runs on the calling thread; time comes from the process clock.
  static std::pair<int64_t, int32_t> Burst(int probeId, int64_t kbps, int64_t durationMs, const std::string& pattern,
                                           const std::function<void(const uint8_t*, size_t)>& send,
                                           const std::function<bool()>& stop = nullptr);
  static double FrameScale(const std::string& pattern, int64_t frameIndex, Random& random);
  // A uniform double in [0, 1).
  static double NextDouble(Random& random);
};

}  // namespace Pylonar::Link
