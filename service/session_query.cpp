#include "service/session_query.h"

#include <dirent.h>
#include <pwd.h>
#include <strings.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "service/parameters.h"
#include "service/service_paths.h"

namespace Pylonar::Service {

namespace {

constexpr uint32_t GreeterBase = 0x40000000;

std::optional<uint32_t> Digits(const std::string& s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  uint32_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n;
}

std::optional<uint32_t> TakeSession(char* id) {
  std::optional<uint32_t> n;
  if (id != nullptr) n = SessionNumber(id);
  std::free(id);
  return n;
}

}  // namespace

std::optional<uint32_t> SessionNumber(const std::string& id) {
  if (!id.empty() && id[0] == 'c') {
    auto n = Digits(id.substr(1));
    if (n && *n < GreeterBase) return GreeterBase + *n;
    return std::nullopt;
  }
  auto n = Digits(id);
  if (n && *n < GreeterBase) return n;
  return std::nullopt;
}

std::string SessionIdText(uint32_t number) {
  if (number >= GreeterBase && number != UINT32_MAX) return "c" + std::to_string(number - GreeterBase);
  return std::to_string(number);
}

bool IsLocalSystem() { return ::geteuid() == 0; }

uint32_t ConsoleSession() {
  char* id = nullptr;
  if (::sd_seat_get_active("seat0", &id, nullptr) < 0) return UINT32_MAX;
  return TakeSession(id).value_or(UINT32_MAX);
}

std::optional<uint32_t> ProcessSession(pid_t pid) {
  char* id = nullptr;
  if (::sd_pid_get_session(pid, &id) < 0) return std::nullopt;
  return TakeSession(id);
}

bool ProcessIsApp(pid_t pid) {
  std::string app = ReadParam("AppPath");
  if (app.empty()) return true;
  return SameFile("/proc/" + std::to_string(pid) + "/exe", app);
}

AppSessionList AppSessions() {
  AppSessionList list;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return list;
  list.readable = true;
  while (dirent* e = ::readdir(proc)) {
    auto pid = Digits(e->d_name);
    if (!pid || *pid == 0) continue;
    std::ifstream comm("/proc/" + std::string(e->d_name) + "/comm");
    std::string name;
    if (!std::getline(comm, name) || ::strcasecmp(name.c_str(), AppFileName) != 0) continue;
    auto session = ProcessSession(static_cast<pid_t>(*pid));
    if (!session || !ProcessIsApp(static_cast<pid_t>(*pid))) continue;
    list.sessions.push_back(*session);
  }
  ::closedir(proc);
  return list;
}

uint32_t SessionState(uint32_t session) {
  char* state = nullptr;
  if (::sd_session_get_state(SessionIdText(session).c_str(), &state) < 0 || state == nullptr) return SessionDown;
  std::string s = state;
  std::free(state);
  if (s == "active") return SessionActive;
  if (s == "online" || s == "closing") return SessionDisconnected;
  return SessionDown;
}

std::string SessionUser(uint32_t session) {
  uid_t uid = 0;
  if (::sd_session_get_uid(SessionIdText(session).c_str(), &uid) < 0) return {};
  char* cls = nullptr;
  if (::sd_session_get_class(SessionIdText(session).c_str(), &cls) >= 0 && cls != nullptr) {
    bool greeter = std::string(cls) == "greeter";
    std::free(cls);
    if (greeter) return {};  // the sign-in screen has no user of its own
  }
  struct passwd pw{};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return {};
  return pw.pw_name;
}

}  // namespace Pylonar::Service
