#include "main/service_link/console_session.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace Pylonar::ServiceLink {

namespace {

std::mutex& SourceLock() {
  static std::mutex m;
  return m;
}

ConsoleSession::Source& TheSource() {
  static ConsoleSession::Source s;
  return s;
}

std::function<bool()> Pick(std::function<bool()> ConsoleSession::Source::*member) {
  std::lock_guard lock(SourceLock());
  return TheSource().*member;
}

// The logind session of this process; empty outside any session.
std::string OwnSession() {
  char* s = nullptr;
  if (sd_pid_get_session(0, &s) < 0 || s == nullptr) return {};
  std::string id = s;
  std::free(s);
  return id;
}

}  // namespace

void ConsoleSession::SetSource(Source source) {
  std::lock_guard lock(SourceLock());
  TheSource() = std::move(source);
}

bool ConsoleSession::IsDisconnected() {
  if (auto f = Pick(&Source::isDisconnected)) return f();
  std::string id = OwnSession();
  if (id.empty()) return false;
  char* state = nullptr;
  if (sd_session_get_state(id.c_str(), &state) < 0 || state == nullptr) return false;
  bool online = std::strcmp(state, "online") == 0;
  std::free(state);
  return online;
}

bool ConsoleSession::IsConsole() {
  if (auto f = Pick(&Source::isConsole)) return f();
  std::string id = OwnSession();
  if (id.empty()) return false;
  char* active = nullptr;
  if (sd_seat_get_active("seat0", &active, nullptr) < 0 || active == nullptr) return false;
  bool same = id == active;
  std::free(active);
  return same;
}

bool ConsoleSession::IsRemote() {
  if (auto f = Pick(&Source::isRemote)) return f();
  std::string id = OwnSession();
  return !id.empty() && sd_session_is_remote(id.c_str()) > 0;
}

bool ConsoleSession::Disconnect() {
  if (auto f = Pick(&Source::disconnect)) return f();
  std::string id = OwnSession();
  if (id.empty()) return false;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return false;
  sd_bus_error error{};  // the same as SD_BUS_ERROR_NULL, without a compound literal
  int r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                             "LockSession", &error, nullptr, "s", id.c_str());
  sd_bus_error_free(&error);
  sd_bus_unref(bus);
  return r >= 0;
}

}  // namespace Pylonar::ServiceLink
