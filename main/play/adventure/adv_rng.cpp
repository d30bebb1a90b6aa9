#include "main/play/adventure/adv_rng.h"

#include <ctime>

#include "main/play/adventure/adv_math.h"
#include "platform/clock.h"

namespace Pylonar::Play {

int32_t AdvRng::NextInt(int32_t n) { return AdvTrunc(NextDouble() * static_cast<double>(n)); }

uint64_t AdvRng::ClockSeed(uint64_t bootMs, int64_t unixHundredNs) {
  // 100 ns intervals from 0001-01-01 to 1970-01-01.
  constexpr uint64_t EpochTicks = 621355968000000000ull;
  const uint64_t ticks = (static_cast<uint64_t>(unixHundredNs) + EpochTicks) & ((1ull << 62) - 1);
  return bootMs ^ ticks;
}

AdvRng AdvRng::FromClock() {
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const uint64_t bootMs = static_cast<uint64_t>(boot.tv_sec) * 1000u + static_cast<uint64_t>(boot.tv_nsec) / 1000000u;
  // The steady clock's part below the millisecond keeps two seeds of one millisecond apart.
  const int64_t hundredNs = Sys::UnixMs() * 10'000 + (Sys::MeasureNs() / 100) % 10'000;
  return AdvRng(ClockSeed(bootMs, hundredNs));
}

}  // namespace Pylonar::Play
