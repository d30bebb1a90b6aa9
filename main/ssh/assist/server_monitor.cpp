/*
 * Turns the text output of one shell command into figures and formats them for display. Command
 * prints a marker line such as @mem before each group of values, and Parse uses the markers to
 * decide how to read the lines that follow. Sample runs the command through the supplied runner,
 * parses the answer and compares it with the previous good reading, kept in last_, to get the
 * processor's share.
 */
#include "main/ssh/assist/server_monitor.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "main/base/lang.h"

namespace Pylonar::Ssh {

const char* ServerMonitor::Command() {
  // The section names here must match those Parse compares. The C locale keeps the decimal point a
  // dot, and df -P keeps the file system on one line, so tail leaves only the figures without the
  // header.
  return "export LC_ALL=C; echo @load; cat /proc/loadavg; echo @cpu; head -n1 /proc/stat; echo @cores; "
         "nproc 2>/dev/null || grep -c ^processor /proc/cpuinfo; echo @mem; cat /proc/meminfo; echo @uptime; "
         "cat /proc/uptime; echo @disk; df -Pk / 2>/dev/null | tail -n1";
}

double ServerFigures::MemUsedPercent() const {
  // 8000000 kB in total with 2000000 available gives 75. A total of zero gives 0 and avoids the
  // division.
  return MemTotalKb > 0 ? 100.0 * static_cast<double>(MemTotalKb - MemAvailableKb) / static_cast<double>(MemTotalKb) : 0;
}

double ServerFigures::DiskUsedPercent() const {
  return DiskTotalKb > 0 ? 100.0 * static_cast<double>(DiskUsedKb) / static_cast<double>(DiskTotalKb) : 0;
}

std::optional<ServerFigures> ServerMonitor::Parse(const std::string& output) {
  ServerFigures f;
  bool load = false, mem = false;
  std::istringstream in(output);
  std::string line, section;
  while (std::getline(in, line)) {
    // A remote terminal may end lines with CR LF; a leftover CR would become part of the section
    // name and no section would match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '@') {
      section = line.substr(1);
      continue;
    }
    std::istringstream words(line);
    if (section == "load") {
      // True only when all three numbers were read, so a line like "x y z" leaves the reading
      // without a load.
      load = static_cast<bool>(words >> f.Load1 >> f.Load5 >> f.Load15);
    } else if (section == "cpu") {
      std::string name;
      words >> name;
      if (name != "cpu") continue;
      std::vector<uint64_t> v;
      for (uint64_t n; words >> n;) v.push_back(n);
      // The idle counter is the fourth column, so a shorter line cannot be used.
      if (v.size() < 4) continue;
      // user nice system idle iowait irq softirq steal: idle and iowait are not busy.
      uint64_t total = 0;
      // The guest columns after the eighth are already counted in user and nice. For 100 0 50 800
      // 50 the total is 1000, idle is 850 and busy is 150.
      for (size_t i = 0; i < v.size() && i < 8; ++i) total += v[i];
      uint64_t idle = v[3] + (v.size() > 4 ? v[4] : 0);
      f.CpuTotal = total;
      f.CpuBusy = total - idle;
    } else if (section == "cores") {
      words >> f.Cores;
    } else if (section == "mem") {
      std::string name;
      int64_t kb = 0;
      if (!(words >> name >> kb)) continue;
      if (name == "MemTotal:") f.MemTotalKb = kb, mem = true;
      else if (name == "MemAvailable:") f.MemAvailableKb = kb;
      else if (name == "SwapTotal:") f.SwapTotalKb = kb;
      else if (name == "SwapFree:") f.SwapFreeKb = kb;
    } else if (section == "uptime") {
      words >> f.UptimeSec;
    } else if (section == "disk") {
      std::string fs;
      int64_t total = 0, used = 0;
      if (words >> fs >> total >> used) f.DiskTotalKb = total, f.DiskUsedKb = used;
    }
  }
  // Load and MemTotal are required; the other figures keep their zero defaults when their section
  // is missing.
  if (!load || !mem) return std::nullopt;
  return f;
}

std::optional<double> ServerMonitor::CpuBetween(const ServerFigures& before, const ServerFigures& after) {
  // The counters are unsigned, so a step back would wrap to a huge difference, and equal totals
  // would divide by zero.
  if (after.CpuTotal <= before.CpuTotal || after.CpuBusy < before.CpuBusy) return std::nullopt;
  double share = 100.0 * static_cast<double>(after.CpuBusy - before.CpuBusy) /
                 static_cast<double>(after.CpuTotal - before.CpuTotal);
  return std::min(100.0, std::max(0.0, share));
}

std::string ServerMonitor::UptimeText(double seconds) {
  // 90061 seconds give 1 day, 1 hour and 1 minute; only the two largest units are shown, so the
  // minute is dropped here.
  auto s = static_cast<int64_t>(seconds);
  int64_t d = s / 86400, h = s % 86400 / 3600, m = s % 3600 / 60;
  if (d > 0) return Base::Lang::TrFormat("{0}일 {1}시간", d, h);
  if (h > 0) return Base::Lang::TrFormat("{0}시간 {1}분", h, m);
  return Base::Lang::TrFormat("{0}분", m);
}

std::string ServerMonitor::SizeText(int64_t kb) {
  char buf[32];
  double v = static_cast<double>(kb);
  // 2621440 KiB shows as 2.5 GiB and 512 stays 512 KiB.
  if (v >= 1024.0 * 1024.0) std::snprintf(buf, sizeof buf, "%.1f GiB", v / (1024.0 * 1024.0));
  else if (v >= 1024.0) std::snprintf(buf, sizeof buf, "%.0f MiB", v / 1024.0);
  else std::snprintf(buf, sizeof buf, "%lld KiB", static_cast<long long>(kb));
  return buf;
}

std::optional<ServerFigures> ServerMonitor::Sample() {
  auto out = run_(Command(), CommandSeconds);
  if (!out) return std::nullopt;
  auto f = Parse(*out);
  if (!f) return std::nullopt;
  if (last_) f->CpuPercent = CpuBetween(*last_, *f);
  // Replaced only by a good reading, and after the comparison; after a failed one the next share
  // simply spans a longer time.
  last_ = f;
  return f;
}

}  // namespace Pylonar::Ssh
