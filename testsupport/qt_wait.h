// Waiting in tests whose code runs on the Qt event loop: the loop keeps running (posted events,
// timers, deferred deletes, socket notifiers) while the test waits for a condition.
#pragma once

#include <cstdint>
#include <functional>

#include "testsupport/wait_limit.h"

namespace Pylonar::Tests {

// Runs the Qt event loop until `pred` holds or `timeoutMs` (real time, times the suite's scale)
// passes; true when it held.
bool PumpUntil(const std::function<bool()>& pred, int64_t timeoutMs = WaitLimitMs);

// Runs what is already posted (deferred deletes too) without waiting for anything new.
void PumpPosted();

}  // namespace Pylonar::Tests
