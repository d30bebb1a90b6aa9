#include "main/serve/panels/pc_power.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/serve/panels/pc_manage.h"
#include "main/serve/panels/pc_manage_rules.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace Rules = PcManageRules;

namespace {

constexpr const char* Service = "org.freedesktop.login1";
constexpr const char* ManagerPath = "/org/freedesktop/login1";
constexpr const char* ManagerIface = "org.freedesktop.login1.Manager";
constexpr const char* SessionIface = "org.freedesktop.login1.Session";
constexpr const char* LogPrefix = "PC power: ";

struct State {
  std::mutex lock;
  PcPower::PendingAction pending;
  std::vector<std::unique_ptr<Sys::Timer>> timers;
};
State& S() {
  static State s;
  return s;
}

struct Bus {
  sd_bus* bus = nullptr;
  Bus() {
    if (sd_bus_open_system(&bus) < 0) bus = nullptr;
  }
  ~Bus() { sd_bus_flush_close_unref(bus); }
  explicit operator bool() const { return bus != nullptr; }
};

// Calls a manager method; false (and one log line) when the call fails.
template <typename... A>
bool Call(const char* method, sd_bus_message** reply, const char* signature, A... args) {
  Bus bus;
  if (!bus) {
    Base::App::Log(std::string(LogPrefix) + "no system bus for " + method);
    return false;
  }
  sd_bus_error error{};  // the same as SD_BUS_ERROR_NULL, without a compound literal
  int r = sd_bus_call_method(bus.bus, Service, ManagerPath, ManagerIface, method, &error, reply, signature, args...);
  if (r < 0) Base::App::Log(std::string(LogPrefix) + method + Base::App::LogSeparator + (error.message ? error.message : "failed"));
  sd_bus_error_free(&error);
  return r >= 0;
}

bool CallPlain(const char* method, const char* signature, int flag) {
  return Call(method, nullptr, signature, flag);
}

// This program's login session id: the environment's, else the one of this process.
std::string SessionId() {
  if (const char* id = std::getenv("XDG_SESSION_ID"); id && *id) return id;
  char* session = nullptr;
  if (sd_pid_get_session(getpid(), &session) >= 0 && session) {
    std::string id = session;
    free(session);
    return id;
  }
  return {};
}

void RunNow(const std::string& action, const std::string& requester) {
  const std::string session = SessionId();
  if (action == Rules::Lock) Call("LockSession", nullptr, "s", session.c_str());
  else if (action == Rules::SignOut) Call("TerminateSession", nullptr, "s", session.c_str());
  else if (action == Rules::Sleep) CallPlain("Suspend", "b", 0);
  else if (action == Rules::Hibernate) CallPlain("Hibernate", "b", 0);
  else PcPower::Shutdown(action == Rules::Restart, 0, requester);
}

}  // namespace

std::optional<std::string> PcPower::Do(const std::string& action, int64_t delaySeconds, bool cancel,
                                       const std::string& requester) {
  if (cancel) {
    sd_bus_message* reply = nullptr;
    int cancelled = 0;
    bool ok = Call("CancelScheduledShutdown", &reply, "");
    if (ok && sd_bus_message_read(reply, "b", &cancelled) < 0) cancelled = 0;
    sd_bus_message_unref(reply);
    if (!ok || !cancelled) return std::string(CancelFailed);
    {
      std::lock_guard lock(S().lock);
      S().pending = {};
    }
    Base::App::Log(std::string(LogPrefix) + "cancelled");
    return std::nullopt;
  }
  const auto& names = Rules::PowerActions();
  if (std::find(names.begin(), names.end(), action) == names.end()) return std::string(PcError::UnknownAction);
  if (action == Rules::Hibernate && !CanHibernate()) return std::string(Unavailable);
  const int64_t seconds = Rules::IsSystemName(action) ? Rules::ClampDelay(delaySeconds) : 0;
  Base::App::Log(std::string(LogPrefix) + action + (seconds > 0 ? " in " + std::to_string(seconds) + " s" : ""));
  if (seconds == 0) {
    std::lock_guard lock(S().lock);
    S().timers.push_back(Sys::GetClock().Schedule(ImmediateDelayMs, 0, [action, requester] {
      try {
        RunNow(action, requester);
      } catch (const std::exception& e) {
        Base::App::Log(std::string(LogPrefix) + action + Base::App::LogSeparator + e.what());
      }
    }));
    return std::nullopt;
  }
  if (!Shutdown(action == Rules::Restart, seconds, requester)) return std::string(ShutdownFailed);
  std::lock_guard lock(S().lock);
  S().pending = {true, action, Sys::UnixMs() + seconds * 1000};
  return std::nullopt;
}

PcPower::PendingAction PcPower::Pending() {
  std::lock_guard lock(S().lock);
  return S().pending;
}

bool PcPower::CanHibernate() {
  sd_bus_message* reply = nullptr;
  const char* answer = nullptr;
  bool ok = Call("CanHibernate", &reply, "") && sd_bus_message_read(reply, "s", &answer) >= 0 && answer &&
            std::string(answer) == "yes";
  sd_bus_message_unref(reply);
  return ok;
}

bool PcPower::Shutdown(bool restart, int64_t seconds, const std::string& requester) {
  const std::string message = Base::Lang::TrFormat("{0} 기기가 이 PC를 끄도록 요청했습니다", requester);
  bool ok;
  if (seconds > 0) {
    Call("SetWallMessage", nullptr, "sb", message.c_str(), 1);
    const uint64_t usec = static_cast<uint64_t>(Sys::UnixMs() + seconds * 1000) * 1000;
    ok = Call("ScheduleShutdown", nullptr, "st", restart ? "reboot" : "poweroff", usec);
  } else {
    ok = CallPlain(restart ? "Reboot" : "PowerOff", "b", 0);
  }
  if (!ok) return false;
  if (seconds == 0) {
    std::lock_guard lock(S().lock);
    S().pending = {};
  }
  return true;
}

bool PcPower::SessionLocked() {
  const std::string session = SessionId();
  if (session.empty()) return false;
  Bus bus;
  if (!bus) return false;
  std::string path;
  {
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};  // the same as SD_BUS_ERROR_NULL, without a compound literal
    const char* p = nullptr;
    if (sd_bus_call_method(bus.bus, Service, ManagerPath, ManagerIface, "GetSession", &error, &reply, "s",
                           session.c_str()) >= 0 &&
        sd_bus_message_read(reply, "o", &p) >= 0 && p)
      path = p;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  }
  if (path.empty()) return false;
  sd_bus_error error{};  // the same as SD_BUS_ERROR_NULL, without a compound literal
  int locked = 0;
  int r = sd_bus_get_property_trivial(bus.bus, Service, path.c_str(), SessionIface, "LockedHint", &error, 'b', &locked);
  sd_bus_error_free(&error);
  return r >= 0 && locked;
}

void PcPower::Reset() {
  std::lock_guard lock(S().lock);
  S().pending = {};
  S().timers.clear();
}

}  // namespace Pylonar::Companion
