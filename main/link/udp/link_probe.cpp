#include "main/link/udp/link_probe.h"

#include <array>
#include <cmath>
#include <limits>

#include "platform/clock.h"

namespace Pylonar::Link {

double LinkProbe::NextDouble(Random& random) {
  return static_cast<double>(random() >> 11) * (1.0 / 9007199254740992.0);
}

double LinkProbe::FrameScale(const std::string& pattern, int64_t i, Random& random) {
  if (pattern == StartSpike) return i == 0 ? 6.0 : NextDouble(random) * 0.4 + 0.8;
  if (pattern == RandomPeaks) return NextDouble(random) < 0.15 ? 2.5 : 0.73;
  if (pattern == PeriodicPeaks) return i % 18 == 0 ? 8.0 : 0.6;
  return 1.0;
}

std::pair<int64_t, int32_t> LinkProbe::Burst(int probeId, int64_t kbps, int64_t durationMs, const std::string& pattern,
                                             const std::function<void(const uint8_t*, size_t)>& send,
                                             const std::function<bool()>& stop) {
  std::array<uint8_t, PacketSize> p{};
  p[0] = Marker;
  p[1] = static_cast<uint8_t>(probeId);
  Random random(static_cast<uint64_t>(kbps + int64_t{probeId} * 7919));
  auto& clock = Sys::GetClock();
  const int64_t start = clock.TickMs();
  auto elapsed = [&] { return static_cast<double>(clock.TickMs() - start); };
  const int64_t average = std::max<int64_t>(((kbps * 1000) / 8) / 60, 1024);
  const double pacing = static_cast<double>(kbps) * 0.125 * 2.5;  // bytes per millisecond
  int64_t bytes = 0;
  int32_t frames = 0;
  for (int64_t i = 0;; ++i) {
    const double t = static_cast<double>(i) * 1000.0 / 60.0;
    if (t >= static_cast<double>(durationMs) || (stop && stop())) break;
    while (elapsed() < t) clock.SleepMs(1);
    const double scaled = static_cast<double>(average) * FrameScale(pattern, i, random);
    const int64_t size = scaled >= 9.2e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(scaled);
    const int64_t packets = std::clamp<int64_t>((size + 1023) / 1024, 1, 65535);
    const bool large = size > 3 * average;
    const double frameStart = elapsed();
    const auto ms = static_cast<int64_t>(t);
    p[2] = static_cast<uint8_t>(i >> 8);
    p[3] = static_cast<uint8_t>(i);
    p[6] = static_cast<uint8_t>(packets >> 8);
    p[7] = static_cast<uint8_t>(packets);
    for (int b = 0; b < 8; ++b) p[8 + b] = static_cast<uint8_t>(static_cast<uint64_t>(ms) >> (56 - 8 * b));
    for (int64_t k = 0; k < packets; ++k) {
      if (large && pacing > 0)
        while (static_cast<double>(k) * 1024.0 / pacing - (elapsed() - frameStart) >= 0.5) clock.SleepMs(1);
      p[4] = static_cast<uint8_t>(k >> 8);
      p[5] = static_cast<uint8_t>(k);
      send(p.data(), p.size());
      bytes += 1024;
    }
    ++frames;
  }
  return {bytes, frames};
}

}  // namespace Pylonar::Link
