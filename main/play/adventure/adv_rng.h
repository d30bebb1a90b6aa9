// The adventure's one source of chance: a 64-bit xorshift generator with a multiplicative
// output stage. The same seed always gives the same sequence, so an item's affixes and a
// state's estimated win chance are the same every time they are computed.
//
// Not safe for two threads at once; the long-lived generators are used under the game's lock.
#pragma once

#include <cstdint>

namespace Pylonar::Play {

class AdvRng {
 public:
  static constexpr uint64_t SeedMix = 0x9E3779B97F4A7C15ull;
  static constexpr uint64_t OutputFactor = 0x2545F4914F6CDD1Dull;

  // State = seed XOR SeedMix; the one seed that would give 0 gives 1.
  explicit AdvRng(uint64_t seed) : state_(seed ^ SeedMix) {
    if (state_ == 0) state_ = 1;
  }

  // A generator seeded from the boot clock's milliseconds XOR the UTC time in 100 ns
  // intervals since 0001-01-01 (low 62 bits).
  static AdvRng FromClock();
  // The seed FromClock uses for the given readings.
  static uint64_t ClockSeed(uint64_t bootMs, int64_t unixHundredNs);

  uint64_t NextU64() {
    uint64_t x = state_;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    state_ = x;
    return x * OutputFactor;
  }
  // [0, 1): the top 53 bits of the next value times 2^-53.
  double NextDouble() { return static_cast<double>(NextU64() >> 11) * (1.0 / 9007199254740992.0); }
  // 0..n-1 for n >= 1: NextDouble() * n cut toward zero (saturated, NaN 0).
  int32_t NextInt(int32_t n);
  // One chance test: the event happens when the drawn value is below p.
  bool Chance(double p) { return NextDouble() < p; }

  uint64_t State() const { return state_; }

 private:
  uint64_t state_;
};

}  // namespace Pylonar::Play
