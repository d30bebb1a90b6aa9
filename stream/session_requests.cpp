#include "stream/session_requests.h"

#include "stream/stream_sys.h"

namespace Pylonar::Stream {
namespace {

int64_t PackSize(int32_t w, int32_t h) {
  return (static_cast<int64_t>(static_cast<uint32_t>(w)) << 32) | static_cast<uint32_t>(h);
}

}  // namespace

void SessionRequests::KeyFrame() {
  keyRequest_.store(true);
  lastRecovery_.store(Sys::Counter());
}

void SessionRequests::BitRate(int32_t kbps) {
  if (kbps > 0) pendingBitRate_.store(kbps);
}

void SessionRequests::FrameRate(int32_t fps) {
  if (fps >= 5 && fps <= 120) pendingFps_.store(fps);
}

void SessionRequests::Resize(int32_t w, int32_t h) {
  if (w > 0 && h > 0) pendingSize_.store(PackSize(w, h));
}

void SessionRequests::Preset(uint32_t bits) {
  uint32_t cur = settings_.flags.load();
  uint32_t next;
  do {
    next = (cur & ~(PresetSpeed | PresetQuality)) | (bits & (PresetSpeed | PresetQuality));
  } while (!settings_.flags.compare_exchange_weak(cur, next));
  int32_t w = settings_.outW.load(), h = settings_.outH.load();
  if (w > 0 && h > 0) pendingSize_.store(PackSize(w, h));
}

void SessionRequests::LtrUse(int32_t index) {
  if (!ltrAvailable_.load() || index < 0 || index > 1) return;
  ltrUse_.store(index);
  lastRecovery_.store(Sys::Counter());
}

int32_t SessionRequests::Invalidation(int64_t timestampUs) {
  if (rfiDepth_.load() <= 0 || timestampUs < 0) return 0;
  int64_t cur = rfiRequest_.load();
  while ((cur < 0 || timestampUs < cur) && !rfiRequest_.compare_exchange_weak(cur, timestampUs)) {
  }
  lastRecovery_.store(Sys::Counter());
  return 1;
}

void SessionRequests::Offer(bool ltr, int32_t invalidationDepth) {
  ltrAvailable_ = ltr;
  ltrUse_.store(-1);
  rfiDepth_ = invalidationDepth;
}

std::pair<int32_t, int32_t> SessionRequests::TakeSize() {
  const int64_t size = pendingSize_.exchange(0);
  return {static_cast<int32_t>(size >> 32), static_cast<int32_t>(size & 0xFFFFFFFF)};
}

}  // namespace Pylonar::Stream
