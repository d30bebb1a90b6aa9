// Live figures of this PC while someone looks at it (CPU, temperature, memory, GPU, network,
// ping), the two-minute history sampled every 3 s, and the rarely changing system facts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/serve/panels/pc_neighbours.h"

namespace Pylonar::Companion {

class PcStats {
 public:
  static constexpr int64_t IdleMs = 20'000;
  static constexpr int64_t IdleTickMs = 5000;
  static constexpr int64_t PingPeriodMs = 5000;
  static constexpr int PingTimeoutMs = 1500;
  static constexpr const char* PingHostKey = "pc_ping_host";
  static constexpr const char* PingHostDefault = "1.1.1.1";

  // The figures read now; `neighbours` give the GPU figures and, from now on, the ping probes.
  static nlohmann::json Live(const PcNeighboursPtr& neighbours, bool use);
  static void Start(const PcNeighboursPtr& neighbours, bool use);
  static void IdleStop();
  static int PingMs(const PcNeighboursPtr& neighbours);
  static std::pair<int64_t, int64_t> Memory();
  static std::pair<int64_t, int64_t> NetRates();
  // Whether the measuring machinery is open (tests and the idle check).
  static bool IsOpen();
  static nlohmann::json Info(const PcNeighboursPtr& neighbours);
  static std::vector<std::string> MacAddresses();
  static std::string OsName();
  // Stops everything and forgets every reading (tests).
  static void Reset();
};

class PcStatsHistory {
 public:
  static constexpr int64_t PeriodMs = 3000;
  static constexpr int64_t KeepMs = 120'000;
  // Samples from now on, with the GPU figures of `neighbours`.
  static void Start(PcNeighboursPtr neighbours);
  static void Sample();
  static bool IsRecording();
  static nlohmann::json Rows();
  static void Reset();
};

}  // namespace Pylonar::Companion
