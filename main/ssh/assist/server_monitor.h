// The server monitor's readings: one command over the session prints the load, the processor
// counters, memory, uptime and the root file system's use; the figures are parsed from its
// output, and the processor's busy share comes from two readings in a row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Pylonar::Ssh {

struct ServerFigures {
  double Load1 = 0, Load5 = 0, Load15 = 0;
  int Cores = 0;
  int64_t MemTotalKb = 0, MemAvailableKb = 0, SwapTotalKb = 0, SwapFreeKb = 0;
  int64_t DiskTotalKb = 0, DiskUsedKb = 0;
  double UptimeSec = 0;
  uint64_t CpuBusy = 0, CpuTotal = 0;  // the counters since boot
  std::optional<double> CpuPercent;    // none on the first reading
  double MemUsedPercent() const;
  double DiskUsedPercent() const;
};

class ServerMonitor {
 public:
  // Reading every this many milliseconds while the monitor is shown.
  static constexpr int64_t IntervalMs = 3000;
  static constexpr int CommandSeconds = 15;
  static const char* Command();
  // The figures of the command's output; none when it holds no load or memory section.
  static std::optional<ServerFigures> Parse(const std::string& output);
  // The busy share between two readings (0..100); none when the counters did not move forward.
  static std::optional<double> CpuBetween(const ServerFigures& before, const ServerFigures& after);
  // "3 d 4 h", "5 h 12 min", "7 min".
  static std::string UptimeText(double seconds);
  static std::string SizeText(int64_t kb);

  using Runner = std::function<std::optional<std::string>(const std::string& command, int seconds)>;
  explicit ServerMonitor(Runner run) : run_(std::move(run)) {}
  // One reading (blocking; from a worker thread): none when the command gave no figures.
  std::optional<ServerFigures> Sample();

 private:
  Runner run_;
  std::optional<ServerFigures> last_;
};

}  // namespace Pylonar::Ssh
