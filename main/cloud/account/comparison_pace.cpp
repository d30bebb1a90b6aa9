/*
 * Computes the waits of a comparison flow: a randomly spread back-off for retries and, from noted
 * tick times, the pause after repeated code reveals.
 */
#include "main/cloud/account/comparison_pace.h"

#include <algorithm>
#include <random>

#include "platform/clock.h"

namespace Pylonar::Cloud {

int64_t ComparisonPace::RetryDelay(int attempt, double u) {
  // Attempts below 1 count as 1. Attempt 2 with u = 0.5 gives 6000 ms; attempt 6 gives 96 000, cut
  // to 60 000 before the spread.
  int exponent = std::min(std::max(attempt - 1, 0), 5);
  int64_t base = std::min<int64_t>((int64_t{1} << exponent) * 3000, 60'000);
  return static_cast<int64_t>(static_cast<double>(base) * (0.8 + 0.4 * u));
}

int64_t ComparisonPace::RetryDelay(int attempt) {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return RetryDelay(attempt, std::uniform_real_distribution<double>(0.0, 1.0)(gen));
}

void ComparisonPace::NoteReveal() {
  std::lock_guard lock(mu_);
  reveals_.push_back(Sys::TickMs());
}

int64_t ComparisonPace::RevealWait() {
  std::lock_guard lock(mu_);
  int64_t now = Sys::TickMs();
  while (!reveals_.empty() && now - reveals_.front() > RevealWindowMs) reveals_.pop_front();
  if (static_cast<int>(reveals_.size()) < RevealLimit) return 0;
  // Reveals at 0, 5000 and 10 000 ms leave 18 000 ms to wait at 12 000.
  return std::max<int64_t>(0, reveals_.front() + RevealPauseMs - now);
}

}  // namespace Pylonar::Cloud
