// The start and end of a benchmark program whose peers are the tests' fixtures: a private
// folder for them (TestRoot(), as the test programs have), HOME and the XDG folders pointed
// into it, and the folder removed once the benchmarks and their peers have ended.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>

#include "bench/paired.h"
#include "testsupport/test_env.h"

namespace Pylonar::Tests {

using BenchClock = std::chrono::steady_clock;
inline double SecondsSince(BenchClock::time_point t) {
  return std::chrono::duration<double>(BenchClock::now() - t).count();
}

// The peers of a benchmark run, of a type whose constructor starts them and leaves the
// reason in its `error` member when they cannot run here: made on the first Get, kept for
// the run, ended by End (the `end` given to RunBenchmarks).
template <class Rig>
class RunPeers {
 public:
  static Rig& Get() {
    if (!Slot()) Slot() = std::make_unique<Rig>();
    return *Slot();
  }
  static void End() { Slot().reset(); }
  // True, with the benchmark skipped for the peers' reason, when they did not start.
  static bool Missing(benchmark::State& state) {
    if (Get().error.empty()) return false;
    state.SkipWithError(Get().error.c_str());
    return true;
  }

 private:
  static std::unique_ptr<Rig>& Slot() {
    static std::unique_ptr<Rig> rig;
    return rig;
  }
};

// Runs the benchmarks the command line names under a private HOME, in rounds (Bench::RunRounds:
// `rounds` unless --rounds=N says otherwise) through `reporter` (a plain PairedReporter when
// none is given), then `after` (which prints the ratios the reporter kept), then `end` (which
// ends the peers the benchmarks started and kept for the run), then removes the private folder.
int RunBenchmarks(int argc, char** argv, const std::function<void()>& end, Bench::PairedReporter* reporter = nullptr,
                  const std::function<void(const Bench::PairedReporter&)>& after = nullptr, int rounds = 3);

}  // namespace Pylonar::Tests
