// The small collectors behind a stream's timing report: the host part of each frame's latency,
// the sound timings, the per-stage timings of the video pipeline, and the GPU load sampler.
// Each guards its fields with its own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

namespace Pylonar::Companion {

// The high-resolution counter of the timing collectors (nanoseconds of the steady clock; it
// measures, it never schedules).
int64_t PerfCounter();
inline constexpr int64_t PerfFrequency = 1'000'000'000;

struct LatencyTake {
  double minimum = 0, mean = 0, maximum = 0;  // ms, one decimal
};

class HostLatency {
 public:
  // earlierUs: the encoder's part; queuedAt: PerfCounter when the frame was queued.
  void Add(int64_t earlierUs, int64_t queuedAt);
  std::optional<LatencyTake> Take();
  // (mean µs, maximum µs) of the host part.
  std::optional<std::pair<int64_t, int32_t>> TakeHost();

 private:
  std::mutex lock_;
  int64_t total_ = 0;
  int32_t count_ = 0, minimum_ = INT32_MAX, maximum_ = 0;
  int64_t hostTotal_ = 0;
  int32_t hostCount_ = 0, hostMaximum_ = 0;
};

class SoundTimes {
 public:
  void AddEncode(int64_t ticks);
  // The time since `queuedAt` (0: none).
  void AddSince(int64_t queuedAt);
  // Six numbers in ms (capture delay, encode, send queue: average and maximum each), or none.
  std::optional<nlohmann::json> Snapshot(void* capture);

 private:
  struct Acc {
    int64_t total = 0;
    int32_t count = 0, maximum = 0;
  };
  static void Put(Acc& a, int64_t ticks);
  std::mutex lock_;
  Acc encode_, queue_;
};

struct StageTimes {
  // Six (average, maximum) pairs in ms, or none when no stage has data.
  static std::optional<nlohmann::json> Build(void* session, HostLatency& latency);
};

// GPU engine load as the kernel's DRM driver gives it (sysfs `gpu_busy_percent`); Open gives
// none where no adapter reports it, and the callers go on without GPU scaling.
class GpuLoad {
 public:
  // `root`: where sysfs is found.
  static std::unique_ptr<GpuLoad> Open(const std::filesystem::path& root = "/");
  // (valid, percent)
  std::pair<bool, int> Sample();
  void Dispose() {}

 private:
  std::filesystem::path root_;
};

}  // namespace Pylonar::Companion
