// Knuth's subtractive pseudo-random generator: one seed always gives the same sequence, so
// generated art repeats exactly between frames and runs.
#pragma once

#include <array>
#include <cstdint>

namespace Pylonar::Designs {

class SeededRandom {
 public:
  explicit SeededRandom(int32_t seed);
  // The next value in [0, 1).
  double NextDouble();
  // The next whole number in [0, 2^31 − 1).
  int32_t Next();

 private:
  std::array<int32_t, 56> seeds_{};
  int next_ = 0, nextp_ = 21;
};

}  // namespace Pylonar::Designs
