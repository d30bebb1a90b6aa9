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

struct HistorySample {
  int64_t at;
  int64_t rx, tx;
  std::optional<double> cpu, memory, gpu;
};

}  // namespace

struct PcStats::State {
  std::mutex lock;
  bool open = false;
  std::optional<CpuTimes> cpu;
  std::atomic<int64_t> lastUse{0};
  std::unique_ptr<Sys::Timer> pingTimer;
  std::unique_ptr<Sys::Timer> idleTimer;
  bool haveNet = false;
  int64_t rx = 0, tx = 0, netAt = 0;
};

struct PcStats::History {
  std::mutex lock;
  std::deque<HistorySample> samples;
  std::unique_ptr<Sys::Timer> timer;
  std::atomic<bool> started{false};
};

// The latest probe's answer; a probe still running when the statistics end keeps it.
struct PcStats::Ping {
  std::atomic<int> ms{-1};
  std::atomic<bool> probing{false};
};

PcStats::PcStats(PcNeighboursPtr neighbours)
    : neighbours_(neighbours ? std::move(neighbours) : std::make_shared<PcNeighbours>()),
      s_(std::make_unique<State>()),
      h_(std::make_unique<History>()),
      ping_(std::make_shared<Ping>()) {}

// The timers go first: once cancelled none of their actions runs.
PcStats::~PcStats() {
  for (auto* timer : {&h_->timer, &s_->pingTimer, &s_->idleTimer})
    if (*timer) (*timer)->Cancel();
}

void PcStats::PingTick() {
  if (Sys::TickMs() - s_->lastUse.load() >= IdleMs) return;
  if (ping_->probing.exchange(true)) return;
  neighbours_->Background([neighbours = neighbours_, ping = ping_] {
    int ms = -1;
    try {
      const std::string host = Base::Prefs::GetString(PcStats::PingHostKey, PcStats::PingHostDefault);
      ms = neighbours->Echo(host, PcStats::PingTimeoutMs);
      if (ms >= 0) ms = std::max(ms, 1);
    } catch (const std::exception&) {
      ms = -1;
    }
    ping->ms = ms;
    ping->probing = false;
  });
}

void PcStats::Start(bool use) {
  auto& s = *s_;
  std::lock_guard lock(s.lock);
  // The timers are made once and keep ticking; their actions do nothing while idle, so no
  // timer is ever cancelled or replaced while its action may wait for this lock.
  if (use) {
    s.lastUse = Sys::TickMs();
    if (!s.pingTimer) s.pingTimer = Sys::GetClock().Schedule(0, PingPeriodMs, [this] { PingTick(); });
  }
  if (!s.idleTimer) s.idleTimer = Sys::GetClock().Schedule(IdleTickMs, IdleTickMs, [this] { IdleStop(); });
  if (s.open) return;
  s.open = true;
  s.cpu = ReadCpuTimes();
  s.haveNet = false;
  Base::App::Log(std::string(LogPrefix) + "started");
}

void PcStats::IdleStop() {
  auto& s = *s_;
  std::lock_guard lock(s.lock);
  if (!s.open || Sys::TickMs() - s.lastUse.load() <= IdleMs - 1 || IsRecording()) return;
  s.open = false;
  s.cpu.reset();
  Base::App::Log(std::string(LogPrefix) + "stopped");
}

bool PcStats::IsOpen() {
  std::lock_guard lock(s_->lock);
  return s_->open;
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
  auto& s = *s_;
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

Json PcStats::Live(bool use) {
  Start(use);
  auto& s = *s_;
  const auto& neighbours = neighbours_;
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

int PcStats::PingMs() {
  Start(true);
  return ping_->ms.load();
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

Json PcStats::Info() {
  Start(true);
  const auto& neighbours = neighbours_;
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
    const std::string mac = Sys::AsciiUpper(Sys::TrimAscii(ReadFile(fs::path("/sys/class/net") / i.name / "address")));
    if (mac.size() != 17 || mac == "00:00:00:00:00:00") continue;
    (i.up ? up : down).push_back(mac);
  }
  up.insert(up.end(), down.begin(), down.end());
  std::vector<std::string> result;
  for (auto& m : up)
    if (std::find(result.begin(), result.end(), m) == result.end() && result.size() < 4) result.push_back(m);
  return result;
}

void PcStats::StartHistory() {
  auto& h = *h_;
  std::lock_guard lock(h.lock);
  if (h.timer) return;
  h.timer = Sys::GetClock().Schedule(HistoryPeriodMs, HistoryPeriodMs, [this] { SampleHistory(); });
  h.started = true;
}

bool PcStats::IsRecording() {
  return h_->started.load() && Base::Prefs::GetBool(PcManage::ManagementKey, true);
}

void PcStats::SampleHistory() {
  auto& h = *h_;
  std::lock_guard lock(h.lock);
  if (!Base::Prefs::GetBool(PcManage::ManagementKey, true)) {
    h.samples.clear();
    return;
  }
  Json j = Live(false);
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
  while (!h.samples.empty() && t - h.samples.front().at > HistoryKeepMs) h.samples.pop_front();
}

Json PcStats::HistoryRows() {
  auto& h = *h_;
  std::lock_guard lock(h.lock);
  const int64_t now = Sys::TickMs();
  Json rows = Json::array();
  auto value = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
  for (const auto& s : h.samples) rows.push_back(Json::array({now - s.at, value(s.cpu), value(s.memory), value(s.gpu), s.rx, s.tx}));
  return rows;
}

}  // namespace Pylonar::Companion
