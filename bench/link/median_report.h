// A console reporter that also keeps each benchmark's median (or its only run), so that a
// benchmark program can print ratios to the reference figures measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace Pylonar::Bench {

struct Figures {
  double bytesPerSecond = 0;
  double cpuSeconds = 0;   // per iteration
  double realSeconds = 0;  // per iteration
};

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const std::string name = run.run_name.str();
      // A single run stands for its median until an aggregate arrives.
      if (!median && (run.run_type == Run::RT_Aggregate || medians_.count(name))) continue;
      Figures f;
      if (auto it = run.counters.find("bytes_per_second"); it != run.counters.end()) f.bytesPerSecond = it->second;
      f.cpuSeconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      f.realSeconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (median) medians_[name] = f;
      else if (!medians_.count(name)) medians_[name] = f;
    }
  }

  // The figures of a benchmark by its name without the aggregate ("BM_X/16384/real_time").
  const Figures* Find(const std::string& name) const {
    auto it = medians_.find(name);
    return it == medians_.end() ? nullptr : &it->second;
  }

  // "label  a / b = ratio" from the bytes per second of two benchmarks; silent when one of them
  // did not run (filtered out).
  void PrintRatio(const std::string& label, const std::string& a, const std::string& b, double goal = 0) const {
    const Figures* fa = Find(a);
    const Figures* fb = Find(b);
    if (!fa || !fb || fb->bytesPerSecond <= 0) return;
    const double r = fa->bytesPerSecond / fb->bytesPerSecond;
    std::printf("%-44s %9.1f / %9.1f MB/s = %5.2f", label.c_str(), fa->bytesPerSecond / 1e6, fb->bytesPerSecond / 1e6,
                r);
    if (goal > 0) std::printf("  (goal %.2f: %s)", goal, r >= goal ? "met" : "not met");
    std::printf("\n");
  }

  // "label  a / b = ratio" from the real time per iteration of two benchmarks (lower is faster).
  void PrintTimeRatio(const std::string& label, const std::string& a, const std::string& b) const {
    const Figures* fa = Find(a);
    const Figures* fb = Find(b);
    if (!fa || !fb || fb->realSeconds <= 0) return;
    std::printf("%-44s %9.3f / %9.3f ms = %5.2f\n", label.c_str(), fa->realSeconds * 1e3, fb->realSeconds * 1e3,
                fa->realSeconds / fb->realSeconds);
  }

  // "label  rate" against a goal in bytes per second.
  void PrintRate(const std::string& label, const std::string& name, double goal) const {
    const Figures* f = Find(name);
    if (!f) return;
    std::printf("%-44s %9.1f MB/s  (goal %.0f MB/s: %s)\n", label.c_str(), f->bytesPerSecond / 1e6, goal / 1e6,
                f->bytesPerSecond >= goal ? "met" : "not met");
  }

  // "label  CPU time per iteration" against a goal in seconds.
  void PrintCpu(const std::string& label, const std::string& name, double goal) const {
    const Figures* f = Find(name);
    if (!f) return;
    std::printf("%-44s %9.3f ms of CPU  (goal under %.3f ms: %s)\n", label.c_str(), f->cpuSeconds * 1e3, goal * 1e3,
                f->cpuSeconds < goal ? "met" : "not met");
  }

 private:
  std::map<std::string, Figures> medians_;
};

}  // namespace Pylonar::Bench
