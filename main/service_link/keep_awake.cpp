#include "main/service_link/keep_awake.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include <systemd/sd-bus.h>

#include "main/base/app.h"

namespace Pylonar::ServiceLink {

namespace {
std::mutex g_mu;
int g_users = 0;
int g_handle = -1;
PowerRequest::Hold g_hold;

PowerRequest::Hold& HoldLocked() {
  if (!g_hold.take) {
    g_hold.take = [] { return PowerRequest::TakeInhibitor(); };
    g_hold.drop = [](int fd) { ::close(fd); };
  }
  return g_hold;
}
}  // namespace

int PowerRequest::TakeInhibitor() {
  sd_bus* bus = nullptr;
  sd_bus_error error{};  // the same as SD_BUS_ERROR_NULL, without a compound literal
  sd_bus_message* reply = nullptr;
  int fd = -1;
  int r = sd_bus_open_system(&bus);
  if (r >= 0) {
    r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "Inhibit", &error, &reply, "ssss", What, Who, Why, "block");
  }
  if (r >= 0) {
    int held = -1;
    r = sd_bus_message_read(reply, "h", &held);
    // The message owns its descriptor: keep a copy of our own.
    if (r >= 0) fd = ::fcntl(held, F_DUPFD_CLOEXEC, 3);
  }
  if (fd < 0) {
    std::string why = error.message ? std::string(error.message) : "bus error " + std::to_string(-r);
    Base::App::Log("Keep-awake: no inhibitor: " + why);
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return fd;
}

void PowerRequest::Acquire(const std::string& who) {
  std::lock_guard lock(g_mu);
  if (g_users++ > 0) return;
  g_handle = HoldLocked().take();
  if (g_handle >= 0) Base::App::Log("Keep-awake: held for " + who);
  else Base::App::Log("Keep-awake: not held for " + who + " (the PC may sleep)");
}

void PowerRequest::Release(const std::string& who) {
  std::lock_guard lock(g_mu);
  if (g_users == 0) return;
  if (--g_users > 0 || g_handle < 0) return;
  HoldLocked().drop(g_handle);
  g_handle = -1;
  Base::App::Log("Keep-awake: let go after " + who);
}

int PowerRequest::Users() {
  std::lock_guard lock(g_mu);
  return g_users;
}

bool PowerRequest::Held() {
  std::lock_guard lock(g_mu);
  return g_handle >= 0;
}

void PowerRequest::SetHold(Hold hold) {
  std::lock_guard lock(g_mu);
  g_hold = std::move(hold);
}

}  // namespace Pylonar::ServiceLink
