// The pace of the comparison flows: their retry back-off and the limit on code reveals.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

namespace Pylonar::Cloud {

class ComparisonPace {
 public:
  static constexpr int64_t RevealWindowMs = 600'000;
  static constexpr int RevealLimit = 3;
  static constexpr int64_t RevealPauseMs = 30'000;

  // min(2^min(n-1, 5) * 3000, 60000) * (0.8 + 0.4 * u), truncated; u uniform in [0, 1).
  static int64_t RetryDelay(int attempt, double u);
  static int64_t RetryDelay(int attempt);
  void NoteReveal();
  // Time until RevealPauseMs after the oldest reveal when RevealLimit or more happened within
  // RevealWindowMs; else 0.
  int64_t RevealWait();

 private:
  std::mutex mu_;
  std::deque<int64_t> reveals_;
};

}  // namespace Pylonar::Cloud
