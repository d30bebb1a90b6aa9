/*
 * Keeps frame numbers and their stamps in two parallel arrays used as a ring, so that a loss
 * report can be turned into the stamp the native call takes.
 */
#include "main/serve/stream/rfi_map.h"

#include "main/serve/stream/screen_stream_native.h"

namespace Pylonar::Companion {

// -1 marks an empty slot; Find refuses negative numbers, so none can match one.
RfiMap::RfiMap() { keys_.fill(-1); }

void RfiMap::Add(int64_t frame, int64_t stamp) {
  std::lock_guard<std::mutex> hold(lock_);
  keys_[next_] = frame;
  values_[next_] = stamp;
  next_ = (next_ + 1) % Slots;
}

int64_t RfiMap::Find(int64_t frame) {
  if (frame < 0) return -1;
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t i = 0; i < Slots; ++i)
    if (keys_[i] == frame) return values_[i];
  return -1;
}

bool RfiMap::Invalidate(void* session, int64_t frame) {
  // Find locks and unlocks by itself, so the native call runs without the lock.
  const int64_t stamp = Find(frame);
  if (stamp < 0 || session == nullptr) return false;
  try {
    return ScreenStreamNative::qvs_rfi(session, stamp) != 0;
  } catch (...) {
    return false;
  }
}

std::string RfiMap::Status(void* session) {
  if (session == nullptr) return NoInvalidation;
  try {
    const int32_t reach = ScreenStreamNative::qvs_rfi_on(session);
    if (reach == 0) return NoInvalidation;
    int32_t v[4] = {};
    ScreenStreamNative::qvs_rfi_stats(session, v, 4);
    // The native reach is one above the printed value, since 0 means off.
    return "rfi asked " + std::to_string(v[0]) + " done " + std::to_string(v[1]) + " missed " + std::to_string(v[2]) +
           " keys " + std::to_string(v[3]) + " reach " + std::to_string(reach - 1);
  } catch (...) {
    return NoInvalidation;
  }
}

}  // namespace Pylonar::Companion
