// The two-minute trend of a linked PC's statistics (processor, memory and graphics load,
// received and sent traffic): one sample per statistics reply, seeded from the PC's own
// history when a connection opens, and the geometry of the sparklines drawn from it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Companion {

struct TrendPoint {
  int64_t At = 0;  // tick ms of the sample
  std::optional<double> Cpu, Mem, Gpu;
  int64_t NetIn = 0, NetOut = 0;  // bits per second

  // Member-wise; two NaN values count as equal.
  bool operator==(const TrendPoint& other) const;
  std::string ToString() const;
};

// (tick ms, value or none); a pair without a value breaks the line.
using TrendSeriesList = std::vector<std::pair<int64_t, std::optional<double>>>;

class PcTrend {
 public:
  using Json = nlohmann::json;
  static constexpr int64_t KeepMs = 120000;
  // The members of a statistics reply that a sample reads.
  static constexpr const char* CpuKey = "cpu";
  static constexpr const char* GpuKey = "gpu";
  static constexpr const char* MemoryUsedKey = "memory_used";
  static constexpr const char* MemoryTotalKey = "memory_total";
  static constexpr const char* ReceivedKey = "received";
  static constexpr const char* SentKey = "sent";
  static constexpr const char* HistoryKey = "history";

  // One sample of a statistics reply, taken now.
  void Add(const Json& live);
  // Replaces the trend with the rows of a history array ([age ms, cpu %, memory %, gpu %,
  // received, sent]); false (nothing changed) when `history` is not an array.
  bool Seed(const Json& history);
  TrendSeriesList Series(const std::function<std::optional<double>(const TrendPoint&)>& selector) const;
  std::vector<TrendPoint> Points() const;
  void Clear();

  static std::optional<double> NumberAt(const Json& object, const char* key);
  static std::optional<double> NumberOf(const Json& node);
  // Missing, not a number or NaN: 0; at or above 2^63: the int64 maximum.
  static int64_t ToInt64(const Json* node);
  // The full scale of the traffic chart: 1.1 x the largest value, at least 100 000 bit/s.
  static double NetFullScale(const TrendSeriesList& a, const TrendSeriesList& b);

 private:
  mutable std::mutex lock_;
  std::vector<TrendPoint> points_;
};

// The geometry of one sparkline of a w x h control at `now` (tick ms): its segments of points,
// each point (x, y). A segment of one point is drawn as a dot.
struct SparkPoint {
  double x = 0, y = 0;
};
class SparkGeometry {
 public:
  static constexpr int64_t SpanMs = 120000;
  static constexpr int64_t BreakMs = 12000;
  static double X(double w, int64_t now, int64_t t);
  static double Y(double h, double v, double fullScale);
  static std::vector<std::vector<SparkPoint>> Segments(const TrendSeriesList& series, double w, double h, int64_t now,
                                                       double fullScale);
};

}  // namespace Pylonar::Companion
