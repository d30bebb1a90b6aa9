// Live figures of this PC while someone looks at it (CPU, temperature, memory, GPU, network,
// ping), the two-minute history sampled every 3 s, and the rarely changing system facts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/serve/panels/pc_neighbours.h"

namespace Pylonar::Companion {

// One for the program (the PC panels' host owns it), made with the panels' neighbours, which
// give the GPU figures and the ping probes.
class PcStats {
 public:
  static constexpr int64_t IdleMs = 20'000;
  static constexpr int64_t IdleTickMs = 5000;
  static constexpr int64_t PingPeriodMs = 5000;
  static constexpr int PingTimeoutMs = 1500;
  static constexpr const char* PingHostKey = "pc_ping_host";
  static constexpr const char* PingHostDefault = "1.1.1.1";
  // The history: a sample every HistoryPeriodMs, kept HistoryKeepMs.
  static constexpr int64_t HistoryPeriodMs = 3000;
  static constexpr int64_t HistoryKeepMs = 120'000;

  explicit PcStats(PcNeighboursPtr neighbours);
  ~PcStats();
  PcStats(const PcStats&) = delete;
  PcStats& operator=(const PcStats&) = delete;

  // The figures read now; `use` counts as a device looking (the counters and pings stay on).
  nlohmann::json Live(bool use);
  void Start(bool use);
  void IdleStop();
  int PingMs();
  static std::pair<int64_t, int64_t> Memory();
  std::pair<int64_t, int64_t> NetRates();
  // Whether the measuring machinery is open (tests and the idle check).
  bool IsOpen();
  nlohmann::json Info();
  static std::vector<std::string> MacAddresses();
  static std::string OsName();

  // Samples the history from now on.
  void StartHistory();
  void SampleHistory();
  bool IsRecording();
  nlohmann::json HistoryRows();

 private:
  struct State;
  struct History;
  struct Ping;
  void PingTick();
  const PcNeighboursPtr neighbours_;
  std::unique_ptr<State> s_;
  std::unique_ptr<History> h_;
  std::shared_ptr<Ping> ping_;
};

}  // namespace Pylonar::Companion
