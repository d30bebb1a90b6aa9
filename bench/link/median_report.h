// A console reporter that also keeps each benchmark's median (or its only run) and each of its
// repetitions, so that a benchmark program can print ratios to the reference figures measured in
// the same run, each with the machine's load beside it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/load.h"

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
    const double load = LoadNow();
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      Figures f;
      if (auto it = run.counters.find("bytes_per_second"); it != run.counters.end()) f.bytesPerSecond = it->second;
      f.cpuSeconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      f.realSeconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      Kept& k = kept_[name];
      k.load = std::max(k.load, load);
      // A single run stands for its median until an aggregate arrives.
      if (median) {
        k.median = f;
        k.aggregated = true;
      } else {
        k.runs.push_back(f);
        if (!k.aggregated && k.runs.size() == 1) k.median = f;
      }
    }
  }

  // The figures of a benchmark by its name without the aggregate ("BM_X/16384/real_time").
  const Figures* Find(const std::string& name) const {
    auto it = kept_.find(name);
    return it == kept_.end() ? nullptr : &it->second.median;
  }

  // "label  a / b = ratio" from the bytes per second of two benchmarks; silent when one of them
  // did not run (filtered out).
  void PrintRatio(const std::string& label, const std::string& a, const std::string& b, double goal = 0) const {
    const Figures* fa = Find(a);
    const Figures* fb = Find(b);
    if (!fa || !fb || fb->bytesPerSecond <= 0) return;
    const double r = Paired(a, b, [](const Figures& x, const Figures& y) {
      return y.bytesPerSecond > 0 ? x.bytesPerSecond / y.bytesPerSecond : 0;
    });
    std::printf("%-44s %9.1f / %9.1f MB/s = %5.2f", label.c_str(), fa->bytesPerSecond / 1e6, fb->bytesPerSecond / 1e6,
                r);
    if (goal > 0) std::printf("  (goal %.2f: %s)", goal, r >= goal ? "met" : "not met");
    std::printf("  %s\n", Beside(a, b).c_str());
  }

  // "label  a / b = ratio" from the real time per iteration of two benchmarks (lower is faster).
  void PrintTimeRatio(const std::string& label, const std::string& a, const std::string& b) const {
    const Figures* fa = Find(a);
    const Figures* fb = Find(b);
    if (!fa || !fb || fb->realSeconds <= 0) return;
    const double r = Paired(a, b, [](const Figures& x, const Figures& y) {
      return y.realSeconds > 0 ? x.realSeconds / y.realSeconds : 0;
    });
    std::printf("%-44s %9.3f / %9.3f ms = %5.2f  %s\n", label.c_str(), fa->realSeconds * 1e3, fb->realSeconds * 1e3, r,
                Beside(a, b).c_str());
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
  struct Kept {
    Figures median;
    bool aggregated = false;
    std::vector<Figures> runs;  // each repetition, in the order they ran
    double load = 0;            // the highest one-minute load seen when its runs were reported
  };

  // The ratio of a to b: the median of the ratios of their repetitions taken in pairs (the
  // first of a with the first of b, and so on) when both ran the same number of times, so a
  // moment of load on one side moves one pair and not the whole figure; else the ratio of
  // their medians.
  template <class RatioOf>
  double Paired(const std::string& a, const std::string& b, RatioOf ratioOf) const {
    const Kept& ka = kept_.at(a);
    const Kept& kb = kept_.at(b);
    if (ka.runs.size() < 2 || ka.runs.size() != kb.runs.size()) return ratioOf(ka.median, kb.median);
    std::vector<double> ratios;
    for (size_t i = 0; i < ka.runs.size(); ++i) ratios.push_back(ratioOf(ka.runs[i], kb.runs[i]));
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    return n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  }

  // What a ratio's line ends with: how it was formed and the load its two sides ran under.
  std::string Beside(const std::string& a, const std::string& b) const {
    const Kept& ka = kept_.at(a);
    const Kept& kb = kept_.at(b);
    const bool paired = ka.runs.size() >= 2 && ka.runs.size() == kb.runs.size();
    char text[160];
    std::snprintf(text, sizeof text, "[%s; load %.2f and %.2f of %u cores]",
                  paired ? ("median of " + std::to_string(ka.runs.size()) + " paired runs").c_str() : "medians", ka.load,
                  kb.load, std::thread::hardware_concurrency());
    return text;
  }

  std::map<std::string, Kept> kept_;
};

}  // namespace Pylonar::Bench
