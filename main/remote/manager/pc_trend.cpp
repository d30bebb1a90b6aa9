#include "main/remote/manager/pc_trend.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "platform/clock.h"

namespace Pylonar::Companion {

namespace {

bool SameNumber(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return (std::isnan(*a) && std::isnan(*b)) || *a == *b;
}

std::string Shown(const std::optional<double>& v) {
  if (!v) return "none";
  std::ostringstream s;
  s << *v;
  return s.str();
}

}  // namespace

bool TrendPoint::operator==(const TrendPoint& o) const {
  return At == o.At && SameNumber(Cpu, o.Cpu) && SameNumber(Mem, o.Mem) && SameNumber(Gpu, o.Gpu) &&
         NetIn == o.NetIn && NetOut == o.NetOut;
}

std::string TrendPoint::ToString() const {
  return "TrendPoint { At = " + std::to_string(At) + ", Cpu = " + Shown(Cpu) + ", Mem = " + Shown(Mem) +
         ", Gpu = " + Shown(Gpu) + ", NetIn = " + std::to_string(NetIn) + ", NetOut = " + std::to_string(NetOut) + " }";
}

std::optional<double> PcTrend::NumberOf(const Json& node) {
  if (node.is_number()) return node.get<double>();
  return std::nullopt;
}

std::optional<double> PcTrend::NumberAt(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  return it == object.end() ? std::nullopt : NumberOf(*it);
}

int64_t PcTrend::ToInt64(const Json* node) {
  if (!node || !node->is_number()) return 0;
  if (node->is_number_integer()) {
    if (node->is_number_unsigned()) {
      uint64_t u = node->get<uint64_t>();
      return u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(u);
    }
    return node->get<int64_t>();
  }
  double d = node->get<double>();
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

void PcTrend::Add(const Json& live) {
  const int64_t now = Sys::TickMs();
  TrendPoint p;
  p.At = now;
  p.Cpu = NumberAt(live, CpuKey);
  p.Gpu = NumberAt(live, GpuKey);
  if (auto total = NumberAt(live, MemoryTotalKey); total && *total > 0)
    p.Mem = NumberAt(live, MemoryUsedKey).value_or(0) * 100 / *total;
  auto member = [&](const char* key) -> const Json* {
    if (!live.is_object()) return nullptr;
    auto it = live.find(key);
    return it == live.end() ? nullptr : &*it;
  };
  p.NetIn = ToInt64(member(ReceivedKey));
  p.NetOut = ToInt64(member(SentKey));
  std::lock_guard lock(lock_);
  points_.push_back(p);
  std::erase_if(points_, [now](const TrendPoint& q) { return now - q.At > KeepMs; });
}

bool PcTrend::Seed(const Json& history) {
  if (!history.is_array()) return false;
  const int64_t now = Sys::TickMs();
  std::vector<TrendPoint> rows;
  for (const auto& row : history) {
    if (!row.is_array() || row.size() < 6 || !NumberOf(row[0])) continue;
    TrendPoint p;
    p.At = now - ToInt64(&row[0]);
    p.Cpu = NumberOf(row[1]);
    p.Mem = NumberOf(row[2]);
    p.Gpu = NumberOf(row[3]);
    p.NetIn = ToInt64(&row[4]);
    p.NetOut = ToInt64(&row[5]);
    if (now - p.At <= KeepMs) rows.push_back(p);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const TrendPoint& a, const TrendPoint& b) { return a.At < b.At; });
  std::lock_guard lock(lock_);
  points_ = std::move(rows);
  return true;
}

TrendSeriesList PcTrend::Series(const std::function<std::optional<double>(const TrendPoint&)>& selector) const {
  std::lock_guard lock(lock_);
  TrendSeriesList out;
  out.reserve(points_.size());
  for (const auto& p : points_) out.emplace_back(p.At, selector(p));
  return out;
}

std::vector<TrendPoint> PcTrend::Points() const {
  std::lock_guard lock(lock_);
  return points_;
}

void PcTrend::Clear() {
  std::lock_guard lock(lock_);
  points_.clear();
}

double PcTrend::NetFullScale(const TrendSeriesList& a, const TrendSeriesList& b) {
  double largest = 0;
  for (const auto* s : {&a, &b})
    for (const auto& [t, v] : *s)
      if (v && *v > largest) largest = *v;
  return 1.1 * std::max(100000.0, largest);
}

double SparkGeometry::X(double w, int64_t now, int64_t t) { return w * (1.0 - double(now - t) / double(SpanMs)); }

double SparkGeometry::Y(double h, double v, double fullScale) {
  return (h - 2) * (1 - std::min(1.0, std::max(0.0, v / std::max(1e-9, fullScale)))) + 1;
}

std::vector<std::vector<SparkPoint>> SparkGeometry::Segments(const TrendSeriesList& series, double w, double h,
                                                             int64_t now, double fullScale) {
  std::vector<std::vector<SparkPoint>> out;
  bool open = false;
  int64_t previous = 0;
  for (const auto& [t, v] : series) {
    if (!v || t - previous > BreakMs) open = false;
    if (v) {
      if (!open) {
        out.emplace_back();
        open = true;
      }
      out.back().push_back({X(w, now, t), Y(h, *v, fullScale)});
    }
    previous = t;
  }
  return out;
}

}  // namespace Pylonar::Companion
