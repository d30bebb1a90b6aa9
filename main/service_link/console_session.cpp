/*
 * Answers the session queries through sd-login and sd-bus, looking up this process's own logind
 * session anew each time. Without a session, or when logind reports an error, the answer is false.
 * Strings from sd-login belong to the caller, so they are copied or compared first and then freed.
 */
#include "main/service_link/console_session.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace Pylonar::ServiceLink {

namespace {

// The logind session of this process; empty outside any session.
std::string OwnSession() {
  char* s = nullptr;
  // Pid 0 stands for the calling process.
  if (sd_pid_get_session(0, &s) < 0 || s == nullptr) return {};
  std::string id = s;
  std::free(s);
  return id;
}

}  // namespace

bool ConsoleSession::IsDisconnected() {
  std::string id = OwnSession();
  if (id.empty()) return false;
  char* state = nullptr;
  if (sd_session_get_state(id.c_str(), &state) < 0 || state == nullptr) return false;
  bool online = std::strcmp(state, "online") == 0;
  std::free(state);
  return online;
}

bool ConsoleSession::IsConsole() {
  std::string id = OwnSession();
  if (id.empty()) return false;
  char* active = nullptr;
  if (sd_seat_get_active("seat0", &active, nullptr) < 0 || active == nullptr) return false;
  bool same = id == active;
  std::free(active);
  return same;
}

bool ConsoleSession::IsRemote() {
  std::string id = OwnSession();
  // A negative error code also fails the comparison and reads as not remote.
  return !id.empty() && sd_session_is_remote(id.c_str()) > 0;
}

bool ConsoleSession::Disconnect() {
  std::string id = OwnSession();
  if (id.empty()) return false;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return false;
  sd_bus_error error{};  // the same as SD_BUS_ERROR_NULL, without a compound literal
  // No reply message is asked for, but the call still waits for the answer, so r carries a
  // refusal.
  int r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                             "LockSession", &error, nullptr, "s", id.c_str());
  sd_bus_error_free(&error);
  sd_bus_unref(bus);
  return r >= 0;
}

}  // namespace Pylonar::ServiceLink
