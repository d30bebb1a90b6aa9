// What every benchmark program prints of a comparison: ours against its reference over rounds
// in which both ran, one ratio per round (a pair), their median with the lowest and highest,
// and the machine's load beside each pair. A ratio from one run of each side says as much
// about what else the machine did at the two moments as about the code.
//
// RunRounds runs the benchmarks a command line names in rounds (--rounds=N): each round runs
// every benchmark once, the odd rounds in the program's order and the even ones in the reverse
// order, so that neither side of a ratio always runs first. PairedReporter keeps every run of
// every round with the load at its end; --benchmark_out=FILE gets all of them as JSON.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/load.h"

namespace Pylonar::Bench {

// One ratio over paired rounds, each with the load at the time its later side ended.
class Pairs {
 public:
  void Add(double ratio, double load) {
    if (ratio > 0) pairs_.push_back({ratio, load});
  }
  bool Empty() const { return pairs_.empty(); }
  size_t Count() const { return pairs_.size(); }
  size_t Size() const { return pairs_.size(); }
  double Median() const {
    std::vector<double> r = Ratios();
    if (r.empty()) return 0;
    std::sort(r.begin(), r.end());
    const size_t n = r.size();
    return n % 2 == 1 ? r[n / 2] : (r[n / 2 - 1] + r[n / 2]) / 2;
  }
  double Min() const {
    const std::vector<double> r = Ratios();
    return r.empty() ? 0 : *std::min_element(r.begin(), r.end());
  }
  double Max() const {
    const std::vector<double> r = Ratios();
    return r.empty() ? 0 : *std::max_element(r.begin(), r.end());
  }
  // How many pairs meet `goal`: at least it (atLeast) or at most it.
  size_t Meeting(double goal, bool atLeast) const {
    return static_cast<size_t>(std::count_if(pairs_.begin(), pairs_.end(), [&](const Pair& p) {
      return atLeast ? p.ratio >= goal : p.ratio <= goal;
    }));
  }

  // "median 1.25 (min 1.10, max 1.40) of 5 pairs"
  std::string Summary() const {
    char text[128];
    if (pairs_.size() == 1) std::snprintf(text, sizeof text, "%.3f (one pair)", Median());
    else std::snprintf(text, sizeof text, "median %.3f (min %.3f, max %.3f) of %zu pairs", Median(), Min(), Max(), pairs_.size());
    return text;
  }
  // "goal >= 0.80: met in every pair" / "... met in 3 of 5 pairs" / "... not met"
  std::string GoalText(double goal, bool atLeast) const {
    const size_t met = Meeting(goal, atLeast);
    char text[128];
    std::snprintf(text, sizeof text, "goal %s %.2f: %s", atLeast ? ">=" : "<=", goal,
                  met == pairs_.size() ? "met in every pair" : met == 0 ? "not met" : "");
    std::string s = text;
    if (met > 0 && met < pairs_.size()) s += "met in " + std::to_string(met) + " of " + std::to_string(pairs_.size()) + " pairs";
    return s;
  }
  // "pairs 1.22 (load 3.1) 1.30 (load 4.0) ... of 16 cores"
  std::string Each() const {
    std::string s = "pairs";
    char text[64];
    for (const Pair& p : pairs_) {
      std::snprintf(text, sizeof text, " %.3f (load %.1f)", p.ratio, p.load);
      s += text;
    }
    return s + " of " + std::to_string(std::thread::hardware_concurrency()) + " cores";
  }

 private:
  struct Pair {
    double ratio, load;
  };
  std::vector<double> Ratios() const {
    std::vector<double> r;
    for (const Pair& p : pairs_) r.push_back(p.ratio);
    return r;
  }
  std::vector<Pair> pairs_;
};

// "label   ours / reference  median ... of N pairs  (goal ...)" and, indented below, each pair
// with its load. `figures` says what the two sides are (their medians, with units).
// Said once, above the first ratio a program prints.
inline void PrintRatiosHeader() {
  static bool said = false;
  if (said) return;
  said = true;
  std::printf("\nRatios: ours / the reference, one pair per round (a pair's load is the higher of its two sides' "
              "one-minute load as they ended).\n");
}

inline void PrintPairs(const std::string& label, const std::string& figures, const Pairs& p, double goal = 0,
                       bool atLeast = true) {
  if (p.Empty()) return;
  PrintRatiosHeader();
  std::printf("%-44s %s = %s", label.c_str(), figures.c_str(), p.Summary().c_str());
  if (goal > 0) std::printf("  (%s)", p.GoalText(goal, atLeast).c_str());
  std::printf("\n%-44s   %s\n", "", p.Each().c_str());
}

// One run of one benchmark in one round.
struct Figures {
  double bytesPerSecond = 0;
  double cpuSeconds = 0;   // per iteration
  double realSeconds = 0;  // per iteration
  std::map<std::string, double> counters;
  double load = 0;  // the one-minute load as it ended
  int round = 0;
  std::string label;
};

class PairedReporter : public benchmark::ConsoleReporter {
 public:
  bool ReportContext(const Context& context) override {
    if (contextShown_) return true;
    contextShown_ = true;
    return benchmark::ConsoleReporter::ReportContext(context);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    const double load = LoadNow();
    for (const Run& run : runs) {
      // Aggregates of --benchmark_repetitions are left to the console: the ratios are formed
      // from the runs.
      if (run.error_occurred || run.run_type == Run::RT_Aggregate) continue;
      Figures f;
      for (const auto& [name, counter] : run.counters) f.counters[name] = counter.value;
      if (auto it = f.counters.find("bytes_per_second"); it != f.counters.end()) f.bytesPerSecond = it->second;
      f.cpuSeconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      f.realSeconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      // A run that read the load as it started (load1) says it better than the moment it ended.
      f.load = f.counters.count("load1") ? f.counters["load1"] : load;
      f.round = round_;
      f.label = run.report_label;
      kept_[run.run_name.str()].push_back(f);
    }
  }

  void StartRound(int round) { round_ = round; }

  // The median figures of a benchmark over its runs, by its name ("BM_X/16384/real_time").
  const Figures* Find(const std::string& name) const {
    auto it = kept_.find(name);
    if (it == kept_.end() || it->second.empty()) return nullptr;
    Figures& m = medians_[name];
    auto median = [&](const std::function<double(const Figures&)>& of) {
      std::vector<double> v;
      for (const Figures& f : it->second) v.push_back(of(f));
      std::sort(v.begin(), v.end());
      const size_t n = v.size();
      return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    m.bytesPerSecond = median([](const Figures& f) { return f.bytesPerSecond; });
    m.cpuSeconds = median([](const Figures& f) { return f.cpuSeconds; });
    m.realSeconds = median([](const Figures& f) { return f.realSeconds; });
    m.load = median([](const Figures& f) { return f.load; });
    m.counters.clear();
    for (const auto& kept : it->second.front().counters) {
      const std::string& counter = kept.first;
      m.counters[counter] = median([&](const Figures& f) {
        auto c = f.counters.find(counter);
        return c == f.counters.end() ? 0.0 : c->second;
      });
    }
    m.label = it->second.back().label;
    return &m;
  }
  // Every run of a benchmark, in the order they ran.
  const std::vector<Figures>& Runs(const std::string& name) const {
    static const std::vector<Figures> none;
    auto it = kept_.find(name);
    return it == kept_.end() ? none : it->second;
  }

  // The ratios of a's runs to b's, run by run (the n-th of each: the same round), with the
  // higher of the two loads.
  Pairs Pair(const std::string& a, const std::string& b, const std::function<double(const Figures&)>& of) const {
    Pairs p;
    const auto& ra = Runs(a);
    const auto& rb = Runs(b);
    for (size_t i = 0; i < std::min(ra.size(), rb.size()); ++i) {
      const double y = of(rb[i]);
      if (y > 0) p.Add(of(ra[i]) / y, std::max(ra[i].load, rb[i].load));
    }
    return p;
  }

  // A figure formed from several benchmarks' runs of the same round (the n-th run of each),
  // with the highest of their loads; rounds missing one of them are left out.
  Pairs Each(const std::vector<std::string>& names, const std::function<double(const std::vector<const Figures*>&)>& of) const {
    Pairs p;
    size_t n = names.empty() ? 0 : SIZE_MAX;
    for (const std::string& name : names) n = std::min(n, Runs(name).size());
    for (size_t i = 0; i < n; ++i) {
      std::vector<const Figures*> runs;
      double load = 0;
      for (const std::string& name : names) {
        runs.push_back(&Runs(name)[i]);
        load = std::max(load, runs.back()->load);
      }
      p.Add(of(runs), load);
    }
    return p;
  }

  // a / b of the CPU time per iteration (lower is cheaper).
  void PrintCpuRatio(const std::string& label, const std::string& a, const std::string& b, double goal = 0) const {
    const Figures* fa = Find(a);
    const Figures* fb = Find(b);
    if (!fa || !fb) return;
    char figures[96];
    std::snprintf(figures, sizeof figures, "%9.3f / %9.3f ms of CPU", fa->cpuSeconds * 1e3, fb->cpuSeconds * 1e3);
    PrintPairs(label, figures, Pair(a, b, [](const Figures& f) { return f.cpuSeconds; }), goal, false);
  }

  // a / b of bytes per second (higher is faster), against a goal of at least `goal`.
  void PrintRatio(const std::string& label, const std::string& a, const std::string& b, double goal = 0) const {
    const Figures* fa = Find(a);
    const Figures* fb = Find(b);
    if (!fa || !fb) return;
    char figures[96];
    std::snprintf(figures, sizeof figures, "%9.1f / %9.1f MB/s", fa->bytesPerSecond / 1e6, fb->bytesPerSecond / 1e6);
    PrintPairs(label, figures, Pair(a, b, [](const Figures& f) { return f.bytesPerSecond; }), goal, true);
  }
  // a / b of the real time per iteration (lower is faster), against a goal of at most `goal`.
  void PrintTimeRatio(const std::string& label, const std::string& a, const std::string& b, double goal = 0) const {
    const Figures* fa = Find(a);
    const Figures* fb = Find(b);
    if (!fa || !fb) return;
    char figures[96];
    std::snprintf(figures, sizeof figures, "%9.3f / %9.3f ms", fa->realSeconds * 1e3, fb->realSeconds * 1e3);
    PrintPairs(label, figures, Pair(a, b, [](const Figures& f) { return f.realSeconds; }), goal, false);
  }
  // a / b of a counter; `higherIsBetter` says which way the goal points.
  // True when both sides ran.
  bool PrintCounterRatio(const std::string& label, const std::string& a, const std::string& b, const std::string& counter,
                         bool higherIsBetter, double goal = 0) const {
    const Figures* fa = Find(a);
    const Figures* fb = Find(b);
    if (!fa || !fb || !fa->counters.count(counter) || !fb->counters.count(counter)) return false;
    char figures[128];
    std::snprintf(figures, sizeof figures, "%9.3f / %9.3f %s", fa->counters.at(counter), fb->counters.at(counter), counter.c_str());
    PrintPairs(label, figures, Pair(a, b, [&](const Figures& f) {
                 auto it = f.counters.find(counter);
                 return it == f.counters.end() ? 0.0 : it->second;
               }),
               goal, higherIsBetter);
    return true;
  }

  // Two counters of one benchmark that ran both sides side by side: counter a / counter b of
  // each run.
  void PrintSideBySide(const std::string& label, const std::string& name, const std::string& a, const std::string& b,
                       bool higherIsBetter, double goal = 0) const {
    const Figures* f = Find(name);
    if (!f || !f->counters.count(a) || !f->counters.count(b)) return;
    Pairs p;
    for (const Figures& run : Runs(name)) {
      auto ia = run.counters.find(a), ib = run.counters.find(b);
      if (ia != run.counters.end() && ib != run.counters.end() && ib->second > 0) p.Add(ia->second / ib->second, run.load);
    }
    char figures[160];
    std::snprintf(figures, sizeof figures, "%9.3f / %9.3f (%s / %s)", f->counters.at(a), f->counters.at(b), a.c_str(), b.c_str());
    PrintPairs(label, figures, p, goal, higherIsBetter);
  }

  // "label  rate" against a goal in bytes per second: the median run, its lowest and highest.
  void PrintRate(const std::string& label, const std::string& name, double goal) const {
    const auto& runs = Runs(name);
    if (runs.empty()) return;
    Pairs p;  // each run against the goal
    for (const Figures& f : runs) p.Add(f.bytesPerSecond / goal, f.load);
    PrintRatiosHeader();
    std::printf("%-44s %9.1f MB/s (median run) / the goal's %.0f MB/s = %s  (%s)\n%-44s   %s\n", label.c_str(),
                Find(name)->bytesPerSecond / 1e6, goal / 1e6, p.Summary().c_str(), p.GoalText(1.0, true).c_str(), "",
                p.Each().c_str());
  }
  // "label  CPU time per iteration" against a goal in seconds (each run against it).
  void PrintCpu(const std::string& label, const std::string& name, double goal) const {
    const auto& runs = Runs(name);
    if (runs.empty()) return;
    Pairs p;
    for (const Figures& f : runs) p.Add(f.cpuSeconds / goal, f.load);
    PrintRatiosHeader();
    std::printf("%-44s %9.3f ms of CPU (median run) / the goal's %.3f ms = %s  (%s)\n%-44s   %s\n", label.c_str(),
                Find(name)->cpuSeconds * 1e3, goal * 1e3, p.Summary().c_str(), p.GoalText(1.0, false).c_str(), "",
                p.Each().c_str());
  }

  // Every run of every round, as JSON.
  void Write(const std::string& path, int rounds) const {
    nlohmann::json runs = nlohmann::json::array();
    for (const auto& [name, list] : kept_)
      for (const Figures& f : list)
        runs.push_back({{"name", name}, {"round", f.round}, {"load", f.load}, {"real_seconds", f.realSeconds},
                        {"cpu_seconds", f.cpuSeconds}, {"bytes_per_second", f.bytesPerSecond}, {"counters", f.counters},
                        {"label", f.label}});
    std::ofstream(path) << nlohmann::json{{"rounds", rounds}, {"cores", std::thread::hardware_concurrency()}, {"runs", runs}}.dump(1)
                        << "\n";
  }

  // The names of the benchmarks that reported, in the order they first ran.
  const std::vector<std::string>& Order() const { return order_; }
  void NoteOrder(const std::vector<std::string>& names) { order_ = names; }

 private:
  std::map<std::string, std::vector<Figures>> kept_;
  mutable std::map<std::string, Figures> medians_;
  std::vector<std::string> order_;
  int round_ = 0;
  bool contextShown_ = false;
};

// The names the filter on the command line selects, in the program's order.
class NameLister : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type != Run::RT_Aggregate && (names.empty() || names.back() != r.run_name.str())) names.push_back(r.run_name.str());
  }
  std::vector<std::string> names;
};

// A filter that selects exactly `name`.
inline std::string ExactFilter(const std::string& name) {
  std::string f = "^";
  for (char c : name) {
    if (std::strchr(".^$|()[]{}*+?\\", c)) f += '\\';
    f += c;
  }
  return f + "$";
}

// Runs the benchmarks of the command line `rounds` times (--rounds=N overrides it), reporting
// to `reporter`; writes --benchmark_out's file with every round, and the ratios' header when
// `ratios` (the program prints ratios next). Takes benchmark::Initialize's place. Returns false
// when the command line held arguments no one knows.
inline bool RunRounds(int& argc, char** argv, PairedReporter& reporter, int rounds, bool ratios = true) {
  std::string out;
  int kept = 1;
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
    else if (std::strncmp(argv[i], "--benchmark_out=", 16) == 0) out = argv[i] + 16;
    else if (std::strncmp(argv[i], "--benchmark_out_format=", 23) == 0) continue;  // always JSON
    else {
      // A listing of the names is one round.
      listing = listing || std::strcmp(argv[i], "--benchmark_list_tests") == 0 ||
                std::strcmp(argv[i], "--benchmark_list_tests=true") == 0;
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (listing) rounds = 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  std::vector<std::string> names;
  for (int round = 1; round <= rounds; ++round) {
    reporter.StartRound(round);
    if (rounds > 1) std::printf("---- round %d of %d%s\n", round, rounds, round % 2 == 0 ? " (in reverse order)" : "");
    std::fflush(stdout);
    if (round % 2 == 1 || names.empty()) {
      // The first round learns the order the program's benchmarks run in.
      NameLister lister;
      struct Both : benchmark::BenchmarkReporter {
        Both(PairedReporter& a, NameLister& b) : a(a), b(b) {}
        bool ReportContext(const Context& c) override { return a.ReportContext(c) && b.ReportContext(c); }
        void ReportRuns(const std::vector<Run>& runs) override {
          a.ReportRuns(runs);
          b.ReportRuns(runs);
        }
        void Finalize() override { a.Finalize(); }
        PairedReporter& a;
        NameLister& b;
      } both(reporter, lister);
      benchmark::RunSpecifiedBenchmarks(&both);
      if (names.empty()) names = lister.names;
    } else {
      for (auto it = names.rbegin(); it != names.rend(); ++it) benchmark::RunSpecifiedBenchmarks(&reporter, ExactFilter(*it));
    }
  }
  reporter.NoteOrder(names);
  if (!out.empty()) reporter.Write(out, rounds);
  if (ratios) PrintRatiosHeader();
  return true;
}

}  // namespace Pylonar::Bench
