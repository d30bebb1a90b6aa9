#include "main/serve/stream/host_stats.h"

#include "platform/gpu/gpu_device.h"

#include <cmath>

#include "main/serve/stream/screen_stream_native.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace {

double Round(double v, int digits) {
  const double f = digits == 1 ? 10.0 : 100.0;
  return std::nearbyint(v * f) / f;  // ties to even in the default rounding mode
}

int64_t TicksToUs(int64_t ticks) {
  int64_t us = ticks / (PerfFrequency / 1'000'000);
  if (us < 0) us = 0;
  if (us > 0x3FFFFFFF) us = 0x3FFFFFFF;
  return us;
}

}  // namespace

int64_t PerfCounter() { return Sys::MeasureNs(); }

void HostLatency::Add(int64_t earlierUs, int64_t queuedAt) {
  if (earlierUs < 0 || queuedAt == 0) return;
  const int64_t host = TicksToUs(PerfCounter() - queuedAt);
  std::lock_guard<std::mutex> hold(lock_);
  const int64_t whole = earlierUs + host;
  total_ += whole;
  ++count_;
  minimum_ = std::min<int64_t>(minimum_, whole);
  maximum_ = static_cast<int32_t>(std::max<int64_t>(maximum_, std::min<int64_t>(whole, INT32_MAX)));
  hostTotal_ += host;
  ++hostCount_;
  hostMaximum_ = static_cast<int32_t>(std::max<int64_t>(hostMaximum_, host));
}

std::optional<LatencyTake> HostLatency::Take() {
  std::lock_guard<std::mutex> hold(lock_);
  if (count_ == 0) return std::nullopt;
  LatencyTake t{Round(minimum_ / 1000.0, 1), Round(static_cast<double>(total_) / count_ / 1000.0, 1),
                Round(maximum_ / 1000.0, 1)};
  total_ = 0;
  count_ = 0;
  maximum_ = 0;
  minimum_ = INT32_MAX;
  return t;
}

std::optional<std::pair<int64_t, int32_t>> HostLatency::TakeHost() {
  std::lock_guard<std::mutex> hold(lock_);
  if (hostCount_ == 0) return std::nullopt;
  auto r = std::make_pair(hostTotal_ / hostCount_, hostMaximum_);
  hostTotal_ = 0;
  hostCount_ = 0;
  hostMaximum_ = 0;
  return r;
}

void SoundTimes::Put(Acc& a, int64_t ticks) {
  const int64_t us = TicksToUs(ticks);
  a.total += us;
  ++a.count;
  a.maximum = std::max<int32_t>(a.maximum, static_cast<int32_t>(us));
}

void SoundTimes::AddEncode(int64_t ticks) {
  std::lock_guard<std::mutex> hold(lock_);
  Put(encode_, ticks);
}

void SoundTimes::AddSince(int64_t queuedAt) {
  if (queuedAt == 0) return;
  const int64_t ticks = PerfCounter() - queuedAt;
  std::lock_guard<std::mutex> hold(lock_);
  Put(queue_, ticks);
}

std::optional<nlohmann::json> SoundTimes::Snapshot(void* capture) {
  int32_t avg = 0, mx = 0, measured = 0;
  if (capture != nullptr) {
    try {
      measured = ScreenStreamNative::qva_capture_delay(capture, &avg, &mx);
    } catch (...) {
      measured = 0;
    }
  }
  std::lock_guard<std::mutex> hold(lock_);
  if (encode_.count == 0 && queue_.count == 0 && measured <= 0) return std::nullopt;
  auto ms = [](double us) { return Round(us / 1000.0, 1); };
  nlohmann::json a = nlohmann::json::array();
  a.push_back(measured > 0 ? ms(avg) : -1);
  a.push_back(measured > 0 ? ms(mx) : -1);
  for (const Acc* acc : {&encode_, &queue_}) {
    a.push_back(acc->count > 0 ? ms(static_cast<double>(acc->total) / acc->count) : -1);
    a.push_back(acc->count > 0 ? ms(acc->maximum) : -1);
  }
  encode_ = {};
  queue_ = {};
  return a;
}

std::optional<nlohmann::json> StageTimes::Build(void* session, HostLatency& latency) {
  int32_t avg[5] = {-1, -1, -1, -1, -1}, mx[5] = {-1, -1, -1, -1, -1};
  if (session != nullptr) {
    try {
      ScreenStreamNative::qvs_stages(session, avg, mx, 5);
    } catch (...) {
    }
  }
  const auto host = latency.TakeHost();
  auto ms = [](int64_t us) { return us < 0 ? -1.0 : Round(us / 1000.0, 2); };
  nlohmann::json a = nlohmann::json::array();
  bool any = false;
  for (int i = 0; i < 5; ++i) {
    a.push_back(nlohmann::json::array({ms(avg[i]), ms(mx[i])}));
    any = any || avg[i] >= 0;
  }
  a.push_back(host ? nlohmann::json::array({ms(host->first), ms(host->second)}) : nlohmann::json::array({-1, -1}));
  any = any || host.has_value();
  if (!any) return std::nullopt;
  return a;
}

std::unique_ptr<GpuLoad> GpuLoad::Open(const std::filesystem::path& root) {
  if (!Sys::ReadGpuFigures(root)) return nullptr;
  auto load = std::make_unique<GpuLoad>();
  load->root_ = root;
  return load;
}

std::pair<bool, int> GpuLoad::Sample() {
  const auto g = Sys::ReadGpuFigures(root_);
  if (!g || !g->busyPercent) return {false, 0};
  return {true, *g->busyPercent};
}

}  // namespace Pylonar::Companion
