/*
 * Counts the users of one hold and calls take and drop only where the count leaves or returns to
 * zero. By default the hold is a logind inhibitor, which lasts as long as its descriptor is open.
 */
#include "main/service_link/keep_awake.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include <systemd/sd-bus.h>

#include "main/base/app.h"

namespace Pylonar::ServiceLink {

PowerRequest::PowerRequest(Hold hold) : hold_(std::move(hold)) {
  // Both functions are replaced together, so a descriptor from the inhibitor is closed by the
  // matching drop.
  if (!hold_.take) hold_ = {[] { return TakeInhibitor(); }, [](int fd) { ::close(fd); }};
}

PowerRequest::~PowerRequest() {
  if (handle_ >= 0) hold_.drop(handle_);
}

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
    // The copy is numbered 3 or higher, clear of the standard streams, and closes on exec, so a
    // started program cannot prolong the inhibitor.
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
  std::lock_guard lock(mu_);
  // The user is counted before the hold is tried, so a failed take is not repeated until the count
  // has been back at 0.
  if (users_++ > 0) return;
  handle_ = hold_.take();
  if (handle_ >= 0) Base::App::Log("Keep-awake: held for " + who);
  else Base::App::Log("Keep-awake: not held for " + who + " (the PC may sleep)");
}

void PowerRequest::Release(const std::string& who) {
  std::lock_guard lock(mu_);
  if (users_ == 0) return;
  // After a failed take the handle is -1 and there is nothing to drop.
  if (--users_ > 0 || handle_ < 0) return;
  hold_.drop(handle_);
  handle_ = -1;
  Base::App::Log("Keep-awake: let go after " + who);
}

int PowerRequest::Users() const {
  std::lock_guard lock(mu_);
  return users_;
}

bool PowerRequest::Held() const {
  std::lock_guard lock(mu_);
  return handle_ >= 0;
}

}  // namespace Pylonar::ServiceLink
