#include "stream/pacing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stream/stream_sys.h"

namespace Pylonar::Stream {

namespace {
// `ticks` of a counter that runs at `frequency` in `unit`s of a second (1'000'000'000 for
// nanoseconds); a span of hours does not overflow on the way.
int64_t TicksIn(int64_t ticks, int64_t frequency, int64_t unit) {
  return ticks / frequency * unit + ticks % frequency * unit / frequency;
}
}  // namespace

void StageTimes::Add(int index, int64_t ticks, int64_t frequency) {
  if (frequency <= 0) return;
  AddUs(index, TicksIn(ticks, frequency, 1'000'000));
}

void StageTimes::AddUs(int index, int64_t us) {
  if (index < 0 || index >= Kinds || us < 0 || us > 10'000'000) return;
  sum_[index].fetch_add(us);
  n_[index].fetch_add(1);
  AtomicMax<int32_t>(max_[index], static_cast<int32_t>(us));
}

int32_t StageTimes::Read(int32_t* averages, int32_t* maxima, int32_t count) {
  int n = count < Kinds ? count : Kinds;
  for (int i = 0; i < n; ++i) {
    int64_t sum = sum_[i].exchange(0);
    int32_t c = n_[i].exchange(0);
    int32_t mx = max_[i].exchange(0);
    if (averages) averages[i] = c > 0 ? static_cast<int32_t>(sum / c) : -1;
    if (maxima) maxima[i] = c > 0 ? mx : -1;
  }
  return Kinds;
}

Pacer::Pacer() = default;

void Pacer::RefreshOptions() {
  int64_t now = Sys::TickMs();
  if (optionsTick_ >= 0 && now - optionsTick_ < 2000) return;
  optionsTick_ = now;
  bool catchUp = true;
  int32_t rep = -1;
  if (Sys::DevMarker()) {
    std::string pace = Sys::DevFileText("pace_ab.txt", 31);
    if (pace.find("grid") != std::string::npos) catchUp = false;
    std::string r = Sys::DevFileText("rep_ab.txt", 15);
    if (!r.empty()) {
      if (r.find("auto") != std::string::npos) {
        rep = -1;
      } else {
        char* end = nullptr;
        long v = std::strtol(r.c_str(), &end, 10);
        rep = (end != r.c_str() && v >= -1 && v <= 240) ? static_cast<int32_t>(v) : -1;
      }
    }
  }
  catchUp_.store(catchUp);
  repeatRate_ = rep;
}

bool Pacer::TryCatchUp(int64_t remaining, int64_t now, int64_t period, bool afterStill) {
  if (!catchUp_.load() || remaining <= 0) return false;
  if (interval_ * 10 < period * 9) return false;  // the source refreshes much faster than the stream
  const int64_t freq = Sys::Frequency();
  if (now - windowStart_ > freq) {
    windowStart_ = now;
    windowTotal_ = 0;
  }
  if (!afterStill && windowTotal_ + remaining > freq / 50) {
    refused_.fetch_add(1);
    return false;
  }
  if (!afterStill) windowTotal_ += remaining;
  deadline_ = now;
  catchUps_.fetch_add(1);
  pulledUs_.fetch_add(TicksIn(remaining, freq, 1'000'000));
  return true;
}

void Pacer::Step(PaceHost& host) {
  RefreshOptions();
  const int64_t freq = Sys::Frequency();
  int32_t fps = host.FrameRate();
  if (fps <= 0) fps = 60;
  const int64_t period = freq / fps;
  int64_t now = Sys::Counter();
  if (deadline_ == 0) {
    deadline_ = now;
  } else if (now - deadline_ > period) {
    late_.fetch_add(1);
    deadline_ = now;
  }

  const bool newPicture = HasNewPicture();
  // The first change after a still screen (typing, a click after a pause) goes out as soon as
  // it is taken rather than at the slot the still screen's grid had for it.
  // A picture taken at its capture lead goes out as soon as it is converted: the lead's margin
  // is there for a capture that runs a little over, and what a quicker one leaves of it is not
  // waited out. The grid holds, no picture goes out more than the lead before its slot, and
  // none of this counts against the catch-up budget.
  const bool led = newPicture && !host.PollingSource() && captureTime_ > 0 && now >= deadline_ - CaptureLead(fps);
  bool goNow = led || (newPicture && TryCatchUp(deadline_ - now, now, period, StillScreen()));

  int64_t target = deadline_;
  bool holding = false;
  if (!goNow && repeatRate_ != 0 && !newPicture && host.SlowRepeatsAllowed()) {
    int32_t r = repeatRate_ == -1 ? (fps < 124 ? 30 : fps / 4) : repeatRate_;
    int64_t lastRecovery = host.LastRecoveryRequest();
    bool recentRecovery = lastRecovery != 0 && now - lastRecovery < 2 * freq;
    int64_t until = lastNewPicture_ + freq * 150 / 1000;
    if (r > 0 && r < fps && runWithout_ >= 2 && lastNewPicture_ != 0 && !recentRecovery && now < until &&
        !host.AnyRequestPending()) {
      int64_t t = lastSubmit_ + freq / r;
      if (until < t) t = until;
      if (t > deadline_) {
        target = t;
        holding = true;
      }
    }
  }

  bool held = holding;
  while (!goNow && !host.WaitBreak()) {
    now = Sys::Counter();
    if (now >= target) break;
    if (holding && host.RecoveryPending()) {
      target = deadline_;
      holding = false;
      continue;
    }
    int64_t ms = TicksIn(target - now, freq, 1000);
    if (holding && ms > 4) ms = 4;
    if (ms < 1 && !holding) {
      Sys::Clock().SleepUntil(target);
      continue;
    }
    if (!host.PollingSource()) {
      Sys::SleepMs(ms < 1 ? 1 : ms);
      continue;
    }
    if (host.PollPicture(static_cast<int32_t>(ms < 1 ? 1 : ms))) {
      host.OnEarlyPicture();
      if (!holding) early_.fetch_add(1);
      holding = false;
      target = deadline_;
      now = Sys::Counter();
      if (TryCatchUp(deadline_ - now, now, period)) break;
    }
  }

  now = Sys::Counter();
  if (held && now > deadline_) {
    int64_t n = (now - deadline_) / period;
    if (n > 0) {
      heldTotal_.fetch_add(n);
      held_.fetch_add(static_cast<int32_t>(n));
    }
    deadline_ = now;
  }
  deadline_ += period;
}

int64_t Pacer::CaptureLead(int32_t fps) const {
  if (captureTime_ <= 0) return 0;
  const int64_t freq = Sys::Frequency();
  if (fps <= 0) fps = 60;
  // Half a millisecond over the average: a capture that runs a little over only delays its
  // own submission by as much, while three quarters of a slot keep room for the encoder.
  return std::min(captureTime_ + freq / 2000, freq / fps * 3 / 4);
}

void Pacer::RecordCaptureTime(int64_t ticks) {
  if (ticks <= 0 || ticks > Sys::Frequency()) return;
  // An average over about eight pictures: it follows a machine that gets busy within a
  // fraction of a second but not each single slow grab.
  captureTime_ = captureTime_ == 0 ? ticks : captureTime_ + (ticks - captureTime_) / 8;
}

int32_t Pacer::WaitToCapture(PaceHost& host) {
  int32_t fps = host.FrameRate();
  if (fps <= 0) fps = 60;
  if (deadline_ == 0 || host.PollingSource()) return -1;
  const int64_t freq = Sys::Frequency();
  const int64_t target = deadline_ - CaptureLead(fps);
  while (!StillScreen() && !host.WaitBreak()) {
    const int64_t ms = TicksIn(target - Sys::Counter(), freq, 1000);
    if (ms < 1) break;
    Sys::SleepMs(ms);
  }
  const int64_t left = deadline_ - Sys::Counter();
  if (left <= 0) return 1;
  return static_cast<int32_t>(std::min<int64_t>(1000 / fps + 1, TicksIn(left + freq / 1000 - 1, freq, 1000)));
}

void Pacer::RecordPicture(int64_t time) {
  if (prevPresent_ != 0 && prevPresent_ < time) {
    interval_ = time - prevPresent_;
    int64_t ns = TicksIn(interval_, Sys::Frequency(), 1'000'000'000);
    if (ns < 1'000'000'000) {
      intervalSum_.fetch_add(ns);
      intervalCount_.fetch_add(1);
      AtomicMin<int32_t>(intervalMin_, static_cast<int32_t>(ns));
      AtomicMax<int32_t>(intervalMax_, static_cast<int32_t>(ns));
    }
  }
  prevPresent_ = time;
  pictureTime_ = time;
}

void Pacer::RecordPresent(int64_t present, int64_t acquire, int32_t missed) {
  int64_t t = present != 0 ? present : acquire;
  pictureTime_ = t;
  if (missed > 0) missed_.fetch_add(missed);
  if (prevPresent_ != 0 && prevPresent_ < t) {
    interval_ = (t - prevPresent_) / (missed + 1 > 1 ? missed + 1 : 1);
    int64_t ns = TicksIn(interval_, Sys::Frequency(), 1'000'000'000);
    if (ns < 1'000'000'000) {
      intervalSum_.fetch_add(ns);
      intervalCount_.fetch_add(1);
      AtomicMin<int32_t>(intervalMin_, static_cast<int32_t>(ns));
      AtomicMax<int32_t>(intervalMax_, static_cast<int32_t>(ns));
    }
  }
  prevPresent_ = t;
}

void Pacer::RecordSubmission(bool newPicture, int64_t submitTime) {
  lastSubmit_ = submitTime;
  if (newPicture) {
    withNew_.fetch_add(1);
    lastNewPicture_ = submitTime;
    runWithout_ = 0;
    if (pictureTime_ != 0 && pictureTime_ < submitTime) {
      int64_t us = TicksIn(submitTime - pictureTime_, Sys::Frequency(), 1'000'000);
      if (us < 1'000'000) {
        p2sSum_.fetch_add(us);
        p2sCount_.fetch_add(1);
        AtomicMax<int32_t>(p2sMax_, static_cast<int32_t>(us));
      }
    }
  } else {
    withoutNew_.fetch_add(1);
    ++runWithout_;
  }
}

int32_t Pacer::ReadPace(int32_t* values, int32_t count) {
  int32_t v[15];
  v[0] = catchUp_.load() ? 1 : 0;
  v[1] = withNew_.exchange(0);
  v[2] = withoutNew_.exchange(0);
  v[3] = catchUps_.exchange(0);
  v[4] = static_cast<int32_t>(static_cast<uint32_t>(pulledUs_.exchange(0) & 0xFFFFFFFF));
  v[5] = refused_.exchange(0);
  v[6] = early_.exchange(0);
  v[7] = missed_.exchange(0);
  v[8] = late_.exchange(0);
  int64_t isum = intervalSum_.exchange(0);
  int32_t icount = intervalCount_.exchange(0);
  int32_t imin = intervalMin_.exchange(2147483647);
  int32_t imax = intervalMax_.exchange(0);
  v[9] = icount > 0 ? static_cast<int32_t>(isum / icount) : -1;
  v[10] = icount > 0 ? imin : -1;
  v[11] = icount > 0 ? imax : -1;
  int64_t psum = p2sSum_.exchange(0);
  int32_t pcount = p2sCount_.exchange(0);
  int32_t pmax = p2sMax_.exchange(0);
  v[12] = pcount > 0 ? static_cast<int32_t>(psum / pcount) : -1;
  v[13] = pcount > 0 ? pmax : -1;
  v[14] = held_.exchange(0);
  if (values) {
    int n = count < 15 ? count : 15;
    for (int i = 0; i < n; ++i) values[i] = v[i];
  }
  return 15;
}

}  // namespace Pylonar::Stream
