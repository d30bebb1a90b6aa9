/*
 * Keeps the state behind the reconnection waits: the caller notes the uptime of an ended
 * connection, asks Next for the wait, and reports how that wait ended with AfterWait.
 */
#include "main/cloud/hub/hub_backoff.h"

#include <algorithm>
#include <limits>

namespace Pylonar::Cloud {

void HubBackoff::NoteUptime(int64_t upMs) {
  if (upMs < StableUpMs) return;
  Reset();
  stable = true;
}

int64_t HubBackoff::Next(double u, int64_t spread) {
  ++failures;
  // A long uptime shortens one wait only.
  if (stable) {
    stable = false;
    return StableBaseMs + std::clamp<int64_t>(spread, 0, StableSpreadMs - 1);
  }
  int64_t d = failures >= LongAfterFailures ? LongDelayMs : delay;
  // Third failure in a row with u = 0.5: 8 000 * 0.9 = 7 200 ms.
  double scaled = static_cast<double>(d) * (0.8 + 0.2 * std::clamp(u, 0.0, 1.0));
  return std::min<int64_t>(static_cast<int64_t>(scaled), std::numeric_limits<int32_t>::max());
}

void HubBackoff::AfterWait(bool networkChanged) {
  if (networkChanged) Reset();
  else delay = std::min(delay * 2, MaxDelayMs);
}

void HubBackoff::Reset() {
  delay = FirstDelayMs;
  failures = 0;
}

}  // namespace Pylonar::Cloud
