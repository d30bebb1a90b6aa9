#include "stream/ref_invalidation.h"

#include "stream/pacing.h"

namespace Pylonar::Stream {

void InvalidationHistory::Reset(int32_t kept) {
  kept_ = kept;
  history_.clear();
  lastKeyUs_ = -1;
}

void InvalidationHistory::AddFrame(int64_t timestamp, bool key) {
  if (key) {
    history_.clear();
    lastKeyUs_ = timestamp / 10;
  }
  if (history_.size() >= static_cast<size_t>(History)) history_.pop_front();
  history_.push_back({timestamp, false});
}

InvalidationHistory::Result InvalidationHistory::Step(int64_t requestUs, bool frameIsKey,
                                              const std::function<bool(int64_t)>& invalidate) {
  if (requestUs < 0 || frameIsKey) return Result::None;
  if (requestUs < lastKeyUs_) return Result::None;
  size_t first = history_.size();
  for (size_t i = 0; i < history_.size(); ++i) {
    if (history_[i].timestamp / 10 >= requestUs) {
      first = i;
      break;
    }
  }
  int32_t depth = static_cast<int32_t>(history_.size() - first);
  AtomicMax<int32_t>(deepest_, depth);
  if (first < history_.size() && first > 0 && !history_[first].invalidated && depth <= kept_ - 1) {
    bool ok = true;
    for (size_t i = first; i < history_.size(); ++i) {
      if (history_[i].invalidated) continue;
      history_[i].invalidated = true;
      if (!invalidate(history_[i].timestamp)) ok = false;
    }
    if (!ok) {
      failed_.fetch_add(1);
      return Result::KeyFrame;
    }
    handled_.fetch_add(1);
    return Result::Recovery;
  }
  tooOld_.fetch_add(1);
  return Result::KeyFrame;
}

void InvalidationHistory::Read(int32_t values[4]) {
  values[0] = handled_.exchange(0);
  values[1] = tooOld_.exchange(0);
  values[2] = failed_.exchange(0);
  values[3] = deepest_.exchange(0);
}

}  // namespace Pylonar::Stream
