#include "main/webremote/screens/screen_rate.h"

#include <algorithm>

#include "main/webremote/video/video_rules.h"

namespace Pylonar::Web {

int32_t ScreenRate::Lowered(int32_t kbps, bool relayed) {
  return relayed ? Video::Lowered(kbps, true) : std::max(DirectFloorKbps, static_cast<int32_t>(int64_t{kbps} * 2 / 3));
}

void ScreenRate::Start(bool relayed) {
  relayedAtStart_ = relayed;
  kbps_ = relayed ? RelayedKbps : DirectKbps;
  fps_ = relayed ? RelayedFps : DirectFps;
  maxKbps_ = kbps_.load();
  firstKeySeen_ = false;
  congested_ = false;
  skipToKey_ = false;
}

ScreenRate::Admission ScreenRate::Packet(bool key, int64_t backlog) {
  ++packets_;
  Admission a;
  if (!firstKeySeen_) {
    if (!key) return a;
    firstKeySeen_ = true;
  }
  const int64_t limit = Video::BacklogLimit(kbps_);
  if (backlog > limit) {
    if (!congested_.exchange(true)) {
      ++congestions_;
      kbps_ = Lowered(kbps_, relayedAtStart_);
      a.lowered = true;
    }
    if (!key) {
      skipToKey_ = true;
      return a;
    }
  } else {
    if (congested_ && backlog < limit / 4) congested_ = false;
    if (!key && skipToKey_) return a;
  }
  skipToKey_ = false;
  a.queue = true;
  return a;
}

std::pair<int32_t, int32_t> ScreenRate::TakePeriod() { return {packets_.exchange(0), congestions_.exchange(0)}; }

std::optional<int32_t> ScreenRate::Raise(int32_t congestions) {
  if (congestions != 0 || congested_) return std::nullopt;
  const int32_t up = Video::Raised(kbps_, maxKbps_, relayedAtStart_);
  if (up == kbps_) return std::nullopt;
  kbps_ = up;
  return up;
}

}  // namespace Pylonar::Web
