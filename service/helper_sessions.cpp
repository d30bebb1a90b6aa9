#include "service/helper_sessions.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/process.h"
#include "service/service_paths.h"

namespace Pylonar::Service {

namespace {

constexpr const char* Login1 = "org.freedesktop.login1";
constexpr const char* Login1Path = "/org/freedesktop/login1";
constexpr const char* Manager = "org.freedesktop.login1.Manager";

// One call to logind's manager with a session id argument; 0 or a positive errno.
int ManagerCall(const char* method, uint32_t session) {
  sd_bus* bus = nullptr;
  int r = ::sd_bus_open_system(&bus);
  if (r < 0) return -r;
  sd_bus_error err{};  // the same as SD_BUS_ERROR_NULL, without a compound literal
  sd_bus_message* reply = nullptr;
  std::string id = SessionIdText(session);
  r = ::sd_bus_call_method(bus, Login1, Login1Path, Manager, method, &err, &reply, "s", id.c_str());
  ::sd_bus_message_unref(reply);
  ::sd_bus_error_free(&err);
  ::sd_bus_flush_close_unref(bus);
  return r < 0 ? -r : 0;
}

std::string Environ(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string want = name + "=";
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\0', pos);
    if (end == std::string::npos) end = all.size();
    if (all.compare(pos, want.size(), want) == 0) return all.substr(pos + want.size(), end - pos - want.size());
    pos = end + 1;
  }
  return {};
}

class LogindSessions final : public SessionSource {
 public:
  uint32_t ConsoleSession() override { return Service::ConsoleSession(); }
  AppSessionList AppSessions() override { return Service::AppSessions(); }
  uint32_t SessionState(uint32_t s) override { return Service::SessionState(s); }
  std::string SessionUser(uint32_t s) override { return Service::SessionUser(s); }
  std::optional<uid_t> SessionUid(uint32_t s) override {
    uid_t uid = 0;
    if (::sd_session_get_uid(SessionIdText(s).c_str(), &uid) < 0) return std::nullopt;
    return uid;
  }
  std::optional<uint32_t> ProcessSession(pid_t pid) override { return Service::ProcessSession(pid); }

  std::optional<uint64_t> LogonTime(uint32_t s) override {
    sd_bus* bus = nullptr;
    if (::sd_bus_open_system(&bus) < 0) return std::nullopt;
    char* path = nullptr;
    std::optional<uint64_t> result;
    if (::sd_bus_path_encode("/org/freedesktop/login1/session", SessionIdText(s).c_str(), &path) >= 0) {
      sd_bus_error err{};  // the same as SD_BUS_ERROR_NULL, without a compound literal
      uint64_t usec = 0;
      if (::sd_bus_get_property_trivial(bus, Login1, path, "org.freedesktop.login1.Session", "Timestamp", &err, 't',
                                        &usec) >= 0) {
        result = usec;
      }
      ::sd_bus_error_free(&err);
      std::free(path);
    }
    ::sd_bus_flush_close_unref(bus);
    return result;
  }

  int Activate(uint32_t s) override { return ManagerCall("ActivateSession", s); }
  int Lock(uint32_t s) override { return ManagerCall("LockSession", s); }

  ToolRun ActivateByTool(uint32_t s, int64_t timeoutMs) override {
    ToolRun run;
    unsigned vt = 0;
    if (::sd_session_get_vt(SessionIdText(s).c_str(), &vt) < 0 || vt == 0) {
      run.error = ENXIO;
      return run;
    }
    std::string tool;
    for (const char* p : {"/usr/bin/chvt", "/bin/chvt"}) {
      if (AppPathTrusted(p, 0)) {
        tool = p;
        break;
      }
    }
    if (tool.empty()) {
      run.error = ENOENT;
      return run;
    }
    Sys::ProcessOptions o;
    o.timeoutMs = timeoutMs;
    o.workDir = "/";
    auto r = Sys::RunProcess({tool, std::to_string(vt)}, o);
    run.started = r.started;
    run.error = r.started ? 0 : ENOEXEC;
    run.exitCode = r.started ? r.exitCode : 1;
    return run;
  }

  std::string SessionDisplay(uint32_t s) override {
    char* display = nullptr;
    if (::sd_session_get_display(SessionIdText(s).c_str(), &display) < 0 || display == nullptr) return {};
    std::string d = display;
    std::free(display);
    return d;
  }

  // The authority file the session's own X clients use: taken from a process of the
  // session that names the session's display, and only when that file belongs to the
  // session's user. This is a candidate only: the launcher opens it as the user and hands
  // the helper a root-owned copy (CopyXauthority).
  std::string SessionXauthority(uint32_t s) override {
    std::string display = SessionDisplay(s);
    auto uid = SessionUid(s);
    if (display.empty() || !uid) return {};
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return {};
    std::string found;
    while (dirent* e = ::readdir(proc)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      auto ps = ProcessSession(static_cast<pid_t>(pid));
      if (!ps || *ps != s) continue;
      if (Environ(static_cast<pid_t>(pid), "DISPLAY") != display) continue;
      std::string xa = Environ(static_cast<pid_t>(pid), "XAUTHORITY");
      struct stat st{};
      if (xa.empty() || xa[0] != '/' || ::stat(xa.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != *uid) continue;
      found = xa;
      break;
    }
    ::closedir(proc);
    if (!found.empty()) return found;
    // Clients that name no file use the one in the user's home, as Xlib does.
    passwd pw{};
    passwd* me = nullptr;
    char buf[4096];
    if (::getpwuid_r(*uid, &pw, buf, sizeof buf, &me) != 0 || me == nullptr || pw.pw_dir == nullptr) return {};
    std::string home = std::string(pw.pw_dir) + "/.Xauthority";
    struct stat st{};
    if (home[0] != '/' || ::lstat(home.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != *uid) return {};
    return home;
  }
};

}  // namespace

std::unique_ptr<SessionSource> MakeLogindSessions() { return std::make_unique<LogindSessions>(); }

}  // namespace Pylonar::Service
