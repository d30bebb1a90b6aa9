// Live figures of this PC while someone looks at it (CPU, temperature, memory, GPU, network,
// ping), the two-minute history sampled every 3 s, and the rarely changing system facts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Companion {

class PcStats {
 public:
  static constexpr int64_t IdleMs = 20'000;
  static constexpr int64_t IdleTickMs = 5000;
  static constexpr int64_t PingPeriodMs = 5000;
  static constexpr int PingTimeoutMs = 1500;
  static constexpr const char* PingHostKey = "pc_ping_host";
  static constexpr const char* PingHostDefault = "1.1.1.1";

  static nlohmann::json Live(bool use);
  static void Start(bool use);
  static void IdleStop();
  static int PingMs();
  static std::pair<int64_t, int64_t> Memory();
  static std::pair<int64_t, int64_t> NetRates();
  // Whether the measuring machinery is open (tests and the idle check).
  static bool IsOpen();
  static nlohmann::json Info();
  static std::vector<std::string> MacAddresses();
  static std::string OsName();
  // Stops everything and forgets every reading (tests).
  static void Reset();
};

class PcStatsHistory {
 public:
  static constexpr int64_t PeriodMs = 3000;
  static constexpr int64_t KeepMs = 120'000;
  static void Start();
  static void Sample();
  static bool IsRecording();
  static nlohmann::json Rows();
  static void Reset();
};

}  // namespace Pylonar::Companion
