#include "service/vdd_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "service/service_paths.h"
#include "platform/write_all.h"

namespace Pylonar::Service {

namespace fs = std::filesystem;

namespace {

int Even(int x) { return x - (x % 2); }

struct ResolutionList {
  std::vector<std::pair<int, int>>& list;
  size_t cap;
  bool portrait;
  void Add(int w, int h) {
    if (w <= 0 || h <= 0 || list.size() >= cap) return;
    if (std::find(list.begin(), list.end(), std::make_pair(w, h)) != list.end()) return;
    list.emplace_back(w, h);
  }
  // (long, short) in the orientation of the main mode.
  void AddOriented(int longSide, int shortSide) {
    if (portrait) Add(shortSide, longSide);
    else Add(longSide, shortSide);
  }
};

}  // namespace

VddSettings BuildVddSettings(int W, int H, int R, const VddModeList& extra) {
  VddSettings s;
  s.width = W;
  s.height = H;
  s.rate = R;
  for (int r : {60, 120}) {
    if (r != R) s.extraRates.push_back(r);
  }
  const int rates = 1 + static_cast<int>(s.extraRates.size());
  ResolutionList list{s.resolutions, static_cast<size_t>(VddMaxModeSlots / rates), W < H};
  list.Add(W, H);
  if (W != H) list.Add(H, W);
  for (int scale : {86, 65}) {
    int w = W * scale / 800, h = H * scale / 800;
    if (std::max(w, h) * 8 >= 1280) list.Add(w * 8, h * 8);
  }
  const int longSide = std::max(W, H), shortSide = std::min(W, H);
  for (int v : {2160, 1440, 1080, 720, 480}) {
    if (v > shortSide || shortSide <= 0) continue;
    int l = Even(longSide * v / shortSide);
    if (l >= 640 && l <= 3840) list.AddOriented(l, v);
  }
  for (const auto& [ew, eh] : extra) {
    int s2 = std::min<int>(ew, eh), l2 = std::max<int>(ew, eh);
    if (s2 <= 0) continue;
    if (s2 >= 480 && l2 >= 640 && l2 <= 3840) list.AddOriented(Even(l2), Even(s2));
    for (int v : {1440, 1080, 720}) {
      if (v >= s2) continue;
      int l = v * l2 / s2;
      if (l >= 640 && l <= 3840) list.AddOriented(Even(l), Even(v));
    }
  }
  static constexpr std::pair<int, int> Ratios[] = {{16, 9}, {16, 10}, {3, 2}, {4, 3}, {39, 18}, {20, 9}, {21, 9}};
  for (int v : {1440, 1080}) {
    for (const auto& [lr, sr] : Ratios) {
      int l = v * lr / sr;
      if (l >= 640 && l <= 3840) list.AddOriented(Even(l), Even(v));
    }
  }
  return s;
}

std::string VddSettingsXml(const VddSettings& s, bool hdr, bool logging) {
  const char* h = hdr ? "true" : "false";
  std::string x = "<?xml version='1.0' encoding='utf-8'?>\r\n<vdd_settings>\r\n";
  x += "  <monitors><count>1</count></monitors>\r\n  <gpu><friendlyname>default</friendlyname></gpu>\r\n";
  x += "  <global>";
  for (int r : s.extraRates) x += "<g_refresh_rate>" + std::to_string(r) + "</g_refresh_rate>";
  x += "</global>\r\n  <resolutions>";
  for (const auto& [w, hh] : s.resolutions) {
    x += "<resolution><width>" + std::to_string(w) + "</width><height>" + std::to_string(hh) + "</height><refresh_rate>" +
         std::to_string(s.rate) + "</refresh_rate></resolution>";
  }
  x += "</resolutions>\r\n";
  x += "  <options><CustomEdid>false</CustomEdid><PreventSpoof>false</PreventSpoof><EdidCeaOverride>false</EdidCeaOverride>";
  x += std::string("<HardwareCursor>true</HardwareCursor><SDR10bit>") + h + "</SDR10bit><HDRPlus>" + h +
       "</HDRPlus><logging>" + (logging ? "true" : "false") + "</logging><debuglogging>false</debuglogging></options>\r\n";
  x += "</vdd_settings>\r\n";
  return x;
}

fs::path VddDriverFolder() { return ServiceFolder() / "vdd"; }

bool PrepareVddLogFolder(const LogFn& log) {
  fs::path logs = VddDriverFolder() / "Logs";
  struct stat st{};
  if (::lstat(logs.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(VddDriverFolder(), ec);
    if (::mkdir(logs.c_str(), 0700) != 0 && errno != EEXIST) {
      log("vdd-logs-fail", nullptr, static_cast<uint32_t>(errno));
      return false;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    log("vdd-logs-fail", nullptr, static_cast<uint32_t>(ENOTDIR));
    return false;
  }
  const int64_t now = Sys::UnixMs();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(logs, ec)) {
    struct stat fst{};
    if (::lstat(e.path().c_str(), &fst) != 0 || !S_ISREG(fst.st_mode)) continue;
    int64_t mtimeMs = static_cast<int64_t>(fst.st_mtim.tv_sec) * 1000 + fst.st_mtim.tv_nsec / 1000000;
    if (now - mtimeMs > VddLogKeepMs) ::unlink(e.path().c_str());
  }
  return true;
}

bool WriteVddSettings(int width, int height, int rate, bool hdr, const VddModeList& extra, const LogFn& log) {
  if (ServiceFolder().empty()) return false;
  bool logging = PrepareVddLogFolder(log);
  VddSettings s = BuildVddSettings(width, height, rate, extra);
  log("vdd-modes", nullptr,
      static_cast<uint32_t>((1 + s.extraRates.size()) * s.resolutions.size()));
  std::error_code ec;
  fs::create_directories(VddDriverFolder(), ec);
  std::string text = VddSettingsXml(s, hdr, logging);
  std::string path = (VddDriverFolder() / "vdd_settings.xml").string();
  const Sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) {
    log("vdd-settings-fail", nullptr, static_cast<uint32_t>(errno));
    return false;
  }
  return Sys::WriteAll(fd.get(), text);
}

void CopyDriverLog(const LogFn& log) {
  fs::path logs = VddDriverFolder() / "Logs";
  std::error_code ec;
  fs::directory_iterator it(logs, ec);
  if (ec) {
    log("vdd-log-none", nullptr, static_cast<uint32_t>(ec.value()));
    return;
  }
  fs::path newest;
  fs::file_time_type newestTime{};
  for (const auto& e : it) {
    if (!e.is_regular_file(ec)) continue;
    auto t = e.last_write_time(ec);
    if (ec) continue;
    if (newest.empty() || t > newestTime) {
      newest = e.path();
      newestTime = t;
    }
  }
  if (newest.empty()) {
    log("vdd-log-none", nullptr, 0);
    return;
  }
  Sys::UniqueFd in(::open(newest.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) {
    log("vdd-log-open-fail", nullptr, static_cast<uint32_t>(errno));
    return;
  }
  struct stat st{};
  ::fstat(in.get(), &st);
  off_t from = st.st_size > static_cast<off_t>(VddLogTailBytes) ? st.st_size - static_cast<off_t>(VddLogTailBytes) : 0;
  std::string tail(static_cast<size_t>(st.st_size - from), '\0');
  ssize_t got = ::pread(in.get(), tail.data(), tail.size(), from);
  in.reset();
  tail.resize(got > 0 ? static_cast<size_t>(got) : 0);
  std::string out = (ServiceFolder() / "vdd-driver.log").string();
  Sys::UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  ssize_t wrote = fd ? ::write(fd.get(), tail.data(), tail.size()) : -1;
  int err = errno;
  fd.reset();
  if (wrote < 0 || static_cast<size_t>(wrote) != tail.size()) {
    log("vdd-log-copy-fail", nullptr, static_cast<uint32_t>(err));
    return;
  }
  log("vdd-log-copied", nullptr, static_cast<uint32_t>(wrote));
}

void RemoveVddFiles() {
  std::error_code ec;
  fs::remove(VddDriverFolder() / "vdd_settings.xml", ec);
  fs::remove_all(VddDriverFolder() / "Logs", ec);
  fs::remove(VddDriverFolder(), ec);  // only when empty
}

}  // namespace Pylonar::Service
