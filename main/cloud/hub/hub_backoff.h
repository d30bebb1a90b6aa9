// The hub's reconnection rule: the back-off delay doubles from 2 000 ms to at most 30 000 ms,
// the sixth failure in a row and later ones wait 60 000 ms, every delay is scaled by 0.8-1.0;
// after a connection that stayed up for 120 000 ms or more the next wait is 1 000-14 999 ms
// and the count starts again; a network change resets the count.
#pragma once

#include <cstdint>

namespace Pylonar::Cloud {

struct HubBackoff {
  static constexpr int64_t FirstDelayMs = 2'000;
  static constexpr int64_t MaxDelayMs = 30'000;
  static constexpr int64_t LongDelayMs = 60'000;
  static constexpr int LongAfterFailures = 6;
  static constexpr int64_t StableUpMs = 120'000;
  static constexpr int64_t StableBaseMs = 1'000;
  static constexpr int64_t StableSpreadMs = 14'000;

  int64_t delay = FirstDelayMs;
  int failures = 0;
  bool stable = false;

  // A connection that had been up for `upMs` ended.
  void NoteUptime(int64_t upMs);
  // Counts the failure and gives the wait: `u` uniform in [0, 1), `spread` uniform in
  // [0, StableSpreadMs).
  int64_t Next(double u, int64_t spread);
  // The count to report in the one line of the sixth failure, else -1.
  int ReportCount() const { return failures == LongAfterFailures ? failures - 1 : -1; }
  // After the wait: doubles the delay, or starts again after a network change.
  void AfterWait(bool networkChanged);
  void Reset();
};

}  // namespace Pylonar::Cloud
