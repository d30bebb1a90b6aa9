// Frame-rate cap of the graphics pipeline and the codec counters of its surface commands.
#pragma once

#include <cstdint>

namespace Pylonar::Rdp {

// 0 or less switches the cap off; 1..9 becomes 10; above 60 becomes 60.
int32_t ClampFrameCap(int32_t fps);

// How long (microseconds) an end of frame at `nowUs` waits so that frames leave at most
// `cap` times a second. `lastReleaseUs` 0 means no frame was released yet.
int64_t PacePauseUs(int32_t cap, uint64_t lastReleaseUs, uint64_t nowUs);

// Counter slot (0..7) of a surface command's codec id.
int CodecCounterIndex(uint32_t codecId);

// Microseconds of the monotonic clock (never 0).
uint64_t MonotonicUs();
// Sleeps the calling thread for `us` microseconds with sub-millisecond accuracy.
void SleepUs(int64_t us);

}  // namespace Pylonar::Rdp
