#include "main/serve/panels/pc_stats.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/serve/panels/pc_manage.h"
#include "main/serve/panels/pc_neighbours.h"
#include "platform/clock.h"
#include "platform/netif/net_interfaces.h"
#include "platform/text.h"

namespace Pylonar::Companion {

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* LogPrefix = "PC statistics: ";

double Round1(double v) { return std::round(v * 10.0) / 10.0; }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<int64_t> ReadNumber(const fs::path& path) {
  std::ifstream in(path);
  int64_t v = 0;
  if (in >> v) return v;
  return std::nullopt;
}

struct CpuTimes {
  uint64_t busy = 0, total = 0;
};

std::optional<CpuTimes> ReadCpuTimes() {
  std::ifstream in("/proc/stat");
  std::string label;
  if (!(in >> label) || label != "cpu") return std::nullopt;
  CpuTimes t;
  uint64_t v[8] = {};
  for (auto& x : v) in >> x;
  t.total = v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7];
  t.busy = t.total - v[3] - v[4];
  return t;
}

// The largest thermal-zone reading in whole degrees Celsius.
std::optional<double> Temperature() {
  std::optional<double> best;
  std::error_code ec;
  for (const auto& zone : fs::directory_iterator("/sys/class/thermal", ec)) {
    if (zone.path().filename().string().rfind("thermal_zone", 0) != 0) continue;
    if (auto milli = ReadNumber(zone.path() / "temp")) {
      double c = *milli / 1000.0;
      if (!best || c > *best) best = c;
    }
  }
  return best;
}

// The default route's interface, else none.
std::string DefaultRouteInterface() {
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string name, dest;
    if (s >> name >> dest && dest == "00000000") return name;
  }
  return {};
}

std::optional<Sys::NetInterface> MainAdapter() {
  std::vector<Sys::NetInterface> kept;
  for (auto& i : Sys::ListNetInterfaces())
    if (i.up && i.kind != Sys::NetKind::Loopback) kept.push_back(std::move(i));
  const std::string route = DefaultRouteInterface();
  for (const auto& i : kept)
    if (i.name == route) return i;
  if (!kept.empty()) return kept.front();
  return std::nullopt;
}

struct Stats {
  std::mutex lock;
  bool open = false;
  std::optional<CpuTimes> cpu;
  std::atomic<int64_t> lastUse{0};
  std::atomic<int> pingMs{-1};
  std::unique_ptr<Sys::Timer> pingTimer;
  std::atomic<bool> probing{false};
  std::unique_ptr<Sys::Timer> idleTimer;
  bool haveNet = false;
  int64_t rx = 0, tx = 0, netAt = 0;
  // The ping probes go through the neighbours of the latest start (apart from `lock`: the
  // probe asks for them while a start may hold it).
  std::mutex neighboursLock;
  PcNeighboursPtr neighbours;
};
Stats& S() {
  static Stats s;
  return s;
}

struct HistorySample {
  int64_t at;
  int64_t rx, tx;
  std::optional<double> cpu, memory, gpu;
};
struct History {
  std::mutex lock;
  std::deque<HistorySample> samples;
  std::unique_ptr<Sys::Timer> timer;
  std::atomic<bool> started{false};
  PcNeighboursPtr neighbours;
};
History& H() {
  static History h;
  return h;
}

void PingTick() {
  auto& s = S();
  if (Sys::TickMs() - s.lastUse.load() >= PcStats::IdleMs) return;
  PcNeighboursPtr neighbours;
  {
    std::lock_guard lock(s.neighboursLock);
    neighbours = s.neighbours;
  }
  if (!neighbours || s.probing.exchange(true)) return;
  neighbours->Background([neighbours] {
    int ms = -1;
    try {
      const std::string host = Base::Prefs::GetString(PcStats::PingHostKey, PcStats::PingHostDefault);
      ms = neighbours->Echo(host, PcStats::PingTimeoutMs);
      if (ms >= 0) ms = std::max(ms, 1);
    } catch (const std::exception&) {
      ms = -1;
    }
    S().pingMs = ms;
    S().probing = false;
  });
}

}  // namespace

void PcStats::Start(const PcNeighboursPtr& neighbours, bool use) {
  auto& s = S();
  {
    std::lock_guard lock(s.neighboursLock);
    s.neighbours = neighbours;
  }
  std::lock_guard lock(s.lock);
  // The timers are made once and keep ticking; their actions do nothing while idle, so no
  // timer is ever cancelled or replaced while its action may wait for this lock.
  if (use) {
    s.lastUse = Sys::TickMs();
    if (!s.pingTimer) s.pingTimer = Sys::GetClock().Schedule(0, PingPeriodMs, PingTick);
  }
  if (!s.idleTimer) s.idleTimer = Sys::GetClock().Schedule(IdleTickMs, IdleTickMs, [] { IdleStop(); });
  if (s.open) return;
  s.open = true;
  s.cpu = ReadCpuTimes();
  s.haveNet = false;
  Base::App::Log(std::string(LogPrefix) + "started");
}

void PcStats::IdleStop() {
  auto& s = S();
  std::lock_guard lock(s.lock);
  if (!s.open || Sys::TickMs() - s.lastUse.load() <= IdleMs - 1 || PcStatsHistory::IsRecording()) return;
  s.open = false;
  s.cpu.reset();
  Base::App::Log(std::string(LogPrefix) + "stopped");
}

bool PcStats::IsOpen() {
  std::lock_guard lock(S().lock);
  return S().open;
}

std::pair<int64_t, int64_t> PcStats::Memory() {
  const std::string text = ReadFile("/proc/meminfo");
  auto field = [&](const char* name) -> int64_t {
    auto at = text.find(name);
    if (at == std::string::npos) return -1;
    return std::strtoll(text.c_str() + at + std::strlen(name), nullptr, 10) * 1024;
  };
  int64_t total = field("MemTotal:"), available = field("MemAvailable:");
  if (total <= 0 || available < 0) return {0, 0};
  return {total - available, total};
}

std::pair<int64_t, int64_t> PcStats::NetRates() {
  auto adapter = MainAdapter();
  if (!adapter) return {0, 0};
  const fs::path dir = fs::path("/sys/class/net") / adapter->name / "statistics";
  auto rx = ReadNumber(dir / "rx_bytes"), tx = ReadNumber(dir / "tx_bytes");
  if (!rx || !tx) return {0, 0};
  auto& s = S();
  const int64_t now = Sys::TickMs();
  std::pair<int64_t, int64_t> rates{0, 0};
  if (s.haveNet && now > s.netAt && *rx >= s.rx && *tx >= s.tx) {
    const double seconds = (now - s.netAt) / 1000.0;
    auto rate = [&](int64_t bytes) {
      double v = bytes * 8.0 / seconds;
      return v >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(v);
    };
    rates = {rate(*rx - s.rx), rate(*tx - s.tx)};
  }
  s.haveNet = true;
  s.rx = *rx;
  s.tx = *tx;
  s.netAt = now;
  return rates;
}

Json PcStats::Live(const PcNeighboursPtr& neighbours, bool use) {
  Start(neighbours, use);
  auto& s = S();
  std::lock_guard lock(s.lock);
  Json j = Json::object();
  if (s.open) {
    if (auto now = ReadCpuTimes()) {
      if (s.cpu && now->total > s.cpu->total) {
        double v = 100.0 * static_cast<double>(now->busy - s.cpu->busy) / static_cast<double>(now->total - s.cpu->total);
        j["cpu"] = Round1(std::clamp(v, 0.0, 100.0));
      }
      s.cpu = now;
    }
    if (auto t = Temperature(); t && *t >= 20 && *t < 120) j["temperature"] = std::round(*t);
    if (auto bytes = neighbours->GpuBytes(); bytes && *bytes > 0) j["gpu_bytes"] = *bytes;
  }
  auto [used, total] = Memory();
  j["memory_used"] = used;
  j["memory_total"] = total;
  if (auto g = neighbours->GpuLoad(); g && *g >= 0) j["gpu"] = Round1(*g);
  if (auto t = neighbours->GpuTemperature()) j["gpu_temperature"] = *t;
  auto [rx, tx] = NetRates();
  j["received"] = rx;
  j["sent"] = tx;
  return j;
}

int PcStats::PingMs(const PcNeighboursPtr& neighbours) {
  Start(neighbours, true);
  return S().pingMs.load();
}

std::string PcStats::OsName() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string v = line.substr(12);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
    return std::string(Sys::TrimAscii(v));
  }
  return "Linux";
}

Json PcStats::Info(const PcNeighboursPtr& neighbours) {
  Start(neighbours, true);
  Json j = Json::object();
  j["os"] = OsName();
  std::string cpu;
  {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
        cpu = std::string(Sys::TrimAscii(line.substr(line.find(':') + 1)));
        break;
      }
  }
  j["cpu"] = cpu;
  j["processors"] = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  j["gpu"] = neighbours->GpuName();
  j["memory_total"] = Memory().second;
  {
    std::ifstream in("/proc/uptime");
    double up = 0;
    in >> up;
    j["uptime"] = static_cast<int64_t>(up * 1000);
  }
  Json drives = Json::array();
  {
    std::ifstream in("/proc/self/mounts");
    std::string line;
    std::set<std::string> seen;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string source, target, type;
      if (!(s >> source >> target >> type)) continue;
      if (source.rfind("/dev/", 0) != 0 || source.rfind("/dev/loop", 0) == 0) continue;
      if (type == "iso9660" || type == "udf" || type == "squashfs" || !seen.insert(source).second) continue;
      struct statvfs v {};
      if (statvfs(target.c_str(), &v) != 0) continue;
      drives.push_back(Json{{"name", target},
                            {"label", fs::path(source).filename().string()},
                            {"total", static_cast<int64_t>(v.f_blocks) * static_cast<int64_t>(v.f_frsize)},
                            {"free", static_cast<int64_t>(v.f_bavail) * static_cast<int64_t>(v.f_frsize)}});
    }
  }
  j["drives"] = drives;
  if (auto adapter = MainAdapter()) {
    const fs::path dir = fs::path("/sys/class/net") / adapter->name;
    auto speed = ReadNumber(dir / "speed");
    j["network"] = Json{{"name", adapter->name},
                        {"kind", adapter->kind == Sys::NetKind::Wireless ? "wireless" : "wired"},
                        {"speed", speed && *speed > 0 ? *speed * 1'000'000 : int64_t{0}}};
  }
  return j;
}

std::vector<std::string> PcStats::MacAddresses() {
  static const char* excluded[] = {"virtual", "vmware", "hyper-v", "vpn", "bluetooth"};
  std::vector<std::string> up, down;
  for (const auto& i : Sys::ListNetInterfaces()) {
    if (i.kind != Sys::NetKind::Ethernet && i.kind != Sys::NetKind::Wireless) continue;
    const std::string lower = Sys::AsciiLower(i.description);
    bool skip = i.description.find("TAP") != std::string::npos;
    for (const char* word : excluded) skip = skip || lower.find(word) != std::string::npos;
    if (skip) continue;
    std::string mac(Sys::TrimAscii(ReadFile(fs::path("/sys/class/net") / i.name / "address")));
    if (mac.size() != 17 || mac == "00:00:00:00:00:00") continue;
    for (auto& c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    (i.up ? up : down).push_back(mac);
  }
  up.insert(up.end(), down.begin(), down.end());
  std::vector<std::string> result;
  for (auto& m : up)
    if (std::find(result.begin(), result.end(), m) == result.end() && result.size() < 4) result.push_back(m);
  return result;
}

void PcStats::Reset() {
  auto& s = S();
  std::lock_guard lock(s.lock);
  s.open = false;
  s.cpu.reset();
  s.lastUse = 0;
  s.pingMs = -1;
  s.pingTimer.reset();
  s.idleTimer.reset();
  s.haveNet = false;
  std::lock_guard held(s.neighboursLock);
  s.neighbours.reset();
}

void PcStatsHistory::Start(PcNeighboursPtr neighbours) {
  auto& h = H();
  std::lock_guard lock(h.lock);
  h.neighbours = neighbours ? std::move(neighbours) : std::make_shared<PcNeighbours>();
  if (h.timer) return;
  h.timer = Sys::GetClock().Schedule(PeriodMs, PeriodMs, [] { Sample(); });
  h.started = true;
}

bool PcStatsHistory::IsRecording() {
  return H().started.load() && Base::Prefs::GetBool(PcManage::ManagementKey, true);
}

void PcStatsHistory::Sample() {
  auto& h = H();
  std::lock_guard lock(h.lock);
  if (!Base::Prefs::GetBool(PcManage::ManagementKey, true)) {
    h.samples.clear();
    return;
  }
  Json j = PcStats::Live(h.neighbours ? h.neighbours : std::make_shared<PcNeighbours>(), false);
  const int64_t t = Sys::TickMs();
  auto number = [&](const char* key) -> std::optional<double> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  HistorySample sample{t, static_cast<int64_t>(number("received").value_or(0)),
                                      static_cast<int64_t>(number("sent").value_or(0)), number("cpu"), std::nullopt,
                                      number("gpu")};
  const double total = number("memory_total").value_or(0), used = number("memory_used").value_or(0);
  if (total > 0) sample.memory = Round1(used * 100.0 / total);
  h.samples.push_back(sample);
  while (!h.samples.empty() && t - h.samples.front().at > KeepMs) h.samples.pop_front();
}

Json PcStatsHistory::Rows() {
  auto& h = H();
  std::lock_guard lock(h.lock);
  const int64_t now = Sys::TickMs();
  Json rows = Json::array();
  auto value = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
  for (const auto& s : h.samples) rows.push_back(Json::array({now - s.at, value(s.cpu), value(s.memory), value(s.gpu), s.rx, s.tx}));
  return rows;
}

void PcStatsHistory::Reset() {
  auto& h = H();
  std::lock_guard lock(h.lock);
  h.samples.clear();
  h.timer.reset();
  h.started = false;
  h.neighbours.reset();
}

}  // namespace Pylonar::Companion
