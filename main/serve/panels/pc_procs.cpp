#include "main/serve/panels/pc_procs.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/serve/panels/pc_manage.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process_wait/process_handle.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace Pylonar::Companion {

using Json = nlohmann::json;
namespace Rules = PcManageRules;
namespace fs = std::filesystem;

namespace {

constexpr const char* LogPrefix = "PC processes: ";

struct ProcKey {
  int64_t start;
  int32_t pid;
  auto operator<=>(const ProcKey&) const = default;
};

struct State {
  std::mutex lock;
  std::map<ProcKey, int64_t> times;
  int64_t lastSnapshot = 0;
  int64_t lastRequest = 0;
  std::unique_ptr<Sys::Timer> idleTimer;
  std::string display;
  fs::path procRoot = "/proc";
};
State& S() {
  static State s;
  return s;
}

struct Raw {
  int32_t pid = 0;
  std::string name;
  int64_t start = 0;
  int64_t cpu = 0;  // 100-ns units
  int64_t memory = 0;
  uint32_t uid = 0;
};

// One process from <root>/<pid>: none when it vanished or cannot be read.
std::optional<Raw> ReadProc(const fs::path& dir, int32_t pid) {
  // A process that ends while it is read fails the read (ESRCH): it is left out, as one that
  // is gone before.
  const std::optional<std::string> statText = Sys::ReadWholeFile(dir / "stat");
  if (!statText) return std::nullopt;
  const std::string& stat = *statText;
  auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  Raw r;
  r.pid = pid;
  r.name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  std::vector<std::string> f;
  for (std::string v; rest >> v;) f.push_back(v);
  // Fields after the name start at field 3 (state): utime is field 14, stime 15, starttime 22.
  if (f.size() < 20) return std::nullopt;
  static const int64_t ticks = std::max(1L, sysconf(_SC_CLK_TCK));
  r.cpu = (std::stoll(f[11]) + std::stoll(f[12])) * (10'000'000 / ticks);
  r.start = std::stoll(f[19]);
  std::istringstream status(Sys::ReadWholeFile(dir / "status").value_or(""));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) r.memory = std::strtoll(line.c_str() + 8, nullptr, 10) * 1024;
    else if (line.rfind("Uid:", 0) == 0) r.uid = static_cast<uint32_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
  }
  std::error_code ec;
  auto exe = fs::read_symlink(dir / "exe", ec);
  if (!ec && !exe.empty()) {
    std::string base = exe.filename().string();
    if (auto del = base.find(" (deleted)"); del != std::string::npos) base.erase(del);
    if (!base.empty()) r.name = base;
  }
  if (r.name.empty()) r.name = PcProcs::NoName;
  return r;
}

void IdleTick() { PcProcs::IdleCheck(); }

// The start time of `pid` as the last snapshot saw it, 0 when it was not there.
int64_t SnapshotStart(int32_t pid) {
  std::lock_guard lock(S().lock);
  for (const auto& [key, time] : S().times)
    if (key.pid == pid) return key.start;
  return 0;
}

// Signals the process of the last snapshot through a pidfd: the start time is checked after
// the pidfd is open, so a process id that went to another process is never signalled.
bool SignalSame(int32_t pid, int sig) {
  const int64_t start = SnapshotStart(pid);
  const Sys::UniqueFd fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!fd) return false;
  auto now = ReadProc(fs::path("/proc") / std::to_string(pid), pid);
  return now && start != 0 && now->start == start && syscall(SYS_pidfd_send_signal, fd.get(), sig, nullptr, 0) == 0;
}

// Top-level windows of the display whose client runs as one of `pids` and is viewable; asks
// each to close. Returns how many were asked.
int CloseWindows(const std::string& displayName, const std::set<int32_t>& pids) {
  Display* d = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (!d) return 0;
  int closed = 0;
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  Atom wmPid = XInternAtom(d, "_NET_WM_PID", False);
  int event = 0, error = 0;
  const bool xres = XResQueryExtension(d, &event, &error);
  auto pidOf = [&](Window w) -> int32_t {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    int32_t pid = 0;
    if (XGetWindowProperty(d, w, wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
        data && n == 1 && format == 32)
      pid = static_cast<int32_t>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    if (pid > 0 || !xres) return pid;
    XResClientIdSpec client{w, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(d, 1, &client, &count, &values) == Success) {
      for (long i = 0; i < count; ++i)
        if (XResGetClientPid(&values[i]) > 0) pid = XResGetClientPid(&values[i]);
      XResClientIdsDestroy(count, values);
    }
    return pid;
  };
  auto askToClose = [&](Window w) {
    Atom* list = nullptr;
    int n = 0;
    bool polite = false;
    if (XGetWMProtocols(d, w, &list, &n)) {
      for (int i = 0; i < n; ++i) polite = polite || list[i] == del;
      XFree(list);
    }
    if (polite) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(del);
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, w, False, NoEventMask, &e);
    } else {
      XKillClient(d, w);
    }
  };
  // Top-level windows and, under a reparenting window manager, the clients in its frames.
  Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.override_redirect) continue;
      std::vector<Window> candidates{children[i]};
      Window r2, p2, *inner = nullptr;
      unsigned int innerCount = 0;
      if (XQueryTree(d, children[i], &r2, &p2, &inner, &innerCount)) {
        for (unsigned int k = 0; k < innerCount; ++k) candidates.push_back(inner[k]);
        if (inner) XFree(inner);
      }
      for (Window w : candidates) {
        Atom* list = nullptr;
        int n = 0;
        const bool client = XGetWMProtocols(d, w, &list, &n) || w == children[i];
        if (list) XFree(list);
        int32_t pid = client ? pidOf(w) : 0;
        if (pid > 0 && pids.count(pid)) {
          askToClose(w);
          ++closed;
          break;
        }
      }
    }
    if (children) XFree(children);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return closed;
}

}  // namespace

void PcProcs::SetDisplay(const std::string& display) {
  std::lock_guard lock(S().lock);
  S().display = display;
}

void PcProcs::SetProcRoot(const std::string& root) {
  std::lock_guard lock(S().lock);
  S().procRoot = root.empty() ? fs::path("/proc") : fs::path(root);
}

std::vector<Rules::Proc> PcProcs::Snapshot(const std::map<int32_t, double>& gpu) {
  auto& s = S();
  std::lock_guard lock(s.lock);
  const int64_t now = Sys::TickMs();
  s.lastRequest = now;
  if (!s.idleTimer) s.idleTimer = Sys::GetClock().Schedule(5000, 5000, IdleTick);
  const int64_t elapsed = s.lastSnapshot ? now - s.lastSnapshot : 0;
  static const int processors = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  const uint32_t ownUid = getuid();
  std::map<ProcKey, int64_t> times;
  std::vector<Rules::Proc> list;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(s.procRoot, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const int32_t pid = std::stoi(name);
    auto raw = ReadProc(entry.path(), pid);
    if (!raw) continue;
    const ProcKey key{raw->start, pid};
    times[key] = raw->cpu;
    double cpu = 0;
    if (elapsed >= 1)
      if (auto it = s.times.find(key); it != s.times.end())
        cpu = Rules::CpuPercent(it->second, raw->cpu, elapsed, processors);
    auto g = gpu.find(pid);
    list.push_back(Rules::Proc{raw->name, cpu, raw->memory, g == gpu.end() ? 0.0 : g->second, pid,
                               raw->uid != ownUid || Rules::IsProtected(raw->name)});
  }
  s.times = std::move(times);
  s.lastSnapshot = now;
  return list;
}

void PcProcs::IdleCheck() {
  auto& s = S();
  std::lock_guard lock(s.lock);
  if (s.lastSnapshot == 0 || Sys::TickMs() - s.lastRequest <= 19'999) return;
  s.times.clear();
  s.lastSnapshot = 0;
}

void PcProcs::Reset() {
  auto& s = S();
  std::lock_guard lock(s.lock);
  s.times.clear();
  s.lastSnapshot = 0;
  s.lastRequest = 0;
  s.idleTimer.reset();
}

Json PcProcs::List(const Json& request, const std::map<int32_t, double>& gpu) {
  auto snapshot = Snapshot(gpu);
  const std::string sort = request.value("sort", std::string(Rules::SortCpu));
  const std::string filter(Sys::TrimAscii(request.value("filter", std::string())));
  auto result = Rules::Query(snapshot, sort, filter, request.value("system", false), request.value("limit", 60));
  Json list = Json::array();
  for (const auto& g : result.groups) {
    std::vector<int32_t> ids(g.pids.begin(), g.pids.begin() + std::min(g.pids.size(), MaxIds));
    list.push_back(Json{{"name", g.name},
                        {"pids", ids},
                        {"cpu", g.cpu},
                        {"memory", g.memory},
                        {"gpu", g.gpu},
                        {"protected", g.isProtected},
                        {"fixed", Rules::IsFixedName(g.name)},
                        {"system", g.system}});
  }
  Json answer = PcManage::Ok();
  answer[PcKey::List] = list;
  answer["total"] = result.count;
  return answer;
}

Json PcProcs::End(const PcNeighboursPtr& neighbours, const Json& request, const std::string& requester) {
  const std::string name = request.value("name", std::string());
  std::set<int32_t> wanted;
  if (auto it = request.find("pids"); it != request.end() && it->is_array())
    for (const auto& v : *it)
      if (v.is_number_integer()) wanted.insert(v.get<int32_t>());
  std::vector<Rules::Proc> selected;
  for (const auto& p : Snapshot())
    if (Sys::AsciiIEquals(p.name, name) && (wanted.empty() || wanted.count(p.pid))) selected.push_back(p);
  if (selected.empty()) return PcManage::Error(PcError::NotFound);
  const int32_t self = getpid();
  if (Rules::IsProtected(name) ||
      std::any_of(selected.begin(), selected.end(), [&](const Rules::Proc& p) { return p.pid == self; }))
    return PcManage::Error(Refused);
  const bool force = request.value("force", false);
  Base::App::Log(std::string(LogPrefix) + "ending " + std::to_string(selected.size()) + (force ? " (forced)" : ""));
  const std::string label = Base::Lang::TrFormat("{0} 프로그램을 끝냈습니다", Rules::TrimExe(name));
  if (force) {
    int failed = 0;
    for (const auto& p : selected) {
      // Through a pidfd, so that a process that ended meanwhile and whose id went to another
      // one is never signalled.
      bool ok = SignalSame(p.pid, SIGKILL);
      if (!ok) ++failed;
    }
    if (failed == static_cast<int>(selected.size())) return PcManage::Error(AllFailed);
    PcManage::Notify(neighbours, requester, label);
    Json answer = PcManage::Ok();
    answer["done"] = failed == 0;
    if (failed >= 1) answer["left"] = failed;
    return answer;
  }
  std::set<int32_t> ids;
  for (const auto& p : selected) ids.insert(p.pid);
  std::string display;
  {
    std::lock_guard lock(S().lock);
    display = S().display;
  }
  const int closed = CloseWindows(display, ids);
  if (closed > 0) {
    PcManage::Notify(neighbours, requester, label);
    std::vector<Sys::ProcessHandle> handles;
    for (int32_t id : ids) handles.push_back(Sys::ProcessHandle::Open(id));
    const int64_t deadline = Sys::TickMs() + PoliteWaitMs;
    for (auto& h : handles) {
      const int64_t left = deadline - Sys::TickMs();
      if (left <= 0) break;
      if (h.Valid()) h.Wait(left);
    }
  }
  int alive = 0;
  for (int32_t id : ids) alive += IsAlive(id) ? 1 : 0;
  Json answer = PcManage::Ok();
  if (alive > 0) {
    answer["left"] = alive;
    answer["no_window"] = closed == 0;
  } else {
    answer["done"] = true;
  }
  return answer;
}

std::optional<std::string> PcProcs::ImagePath(int32_t pid) {
  std::error_code ec;
  auto exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  std::string text = exe.string();
  if (auto del = text.find(" (deleted)"); del != std::string::npos) text.erase(del);
  return text;
}

std::set<std::string> PcProcs::RunningNames() {
  std::set<std::string> names;
  for (const auto& p : Snapshot()) names.insert(Sys::AsciiLower(p.name));
  return names;
}

bool PcProcs::IsAlive(int32_t pid) {
  auto h = Sys::ProcessHandle::Open(pid);
  return h.Valid() && h.Wait(0) == Sys::WaitResult::TimedOut;
}

}  // namespace Pylonar::Companion
