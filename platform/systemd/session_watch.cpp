/*
 * Turns logind's D-Bus signals into calls of one callback. The constructor subscribes first and
 * then starts the thread, in which Run dispatches messages to OnSignal and so to Notify. If the
 * bus or a subscription fails, no thread starts and bus_ stays null.
 */
#include "platform/systemd/session_watch.h"

#include <systemd/sd-bus.h>

namespace Pylonar::Sys {

namespace {

constexpr const char* Login = "org.freedesktop.login1";

int OnSignal(sd_bus_message*, void* self, sd_bus_error*) {
  static_cast<SessionWatch*>(self)->Notify();
  return 0;
}

}  // namespace

SessionWatch::SessionWatch(std::function<void()> changed) : changed_(std::move(changed)) {
  if (::sd_bus_open_system(&bus_) < 0) {
    bus_ = nullptr;
    return;
  }
  bool ok = ::sd_bus_match_signal(bus_, nullptr, Login, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "SessionNew", &OnSignal, this) >= 0 &&
            ::sd_bus_match_signal(bus_, nullptr, Login, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "SessionRemoved", &OnSignal, this) >= 0 &&
            ::sd_bus_match_signal(bus_, nullptr, Login, nullptr, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged", &OnSignal, this) >= 0;
  if (!ok) {
    ::sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
    return;
  }
  // From here on only the watcher thread touches the bus.
  thread_ = std::thread([this] { Run(); });
}

SessionWatch::~SessionWatch() {
  // Run sees this after at most one 250 ms wait and any callback in progress; the bus may be
  // released only after the join.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (bus_ != nullptr) ::sd_bus_flush_close_unref(bus_);
}

void SessionWatch::Notify() {
  // An exception must not pass through sd-bus's C code.
  try {
    if (changed_) changed_();
  } catch (...) {
  }
}

void SessionWatch::Run() {
  while (!stop_.load()) {
    int r = ::sd_bus_process(bus_, nullptr);
    if (r < 0) break;  // the bus went away
    // More messages may be queued, so it waits only once none is left.
    if (r > 0) continue;
    ::sd_bus_wait(bus_, 250 * 1000);
  }
}

}  // namespace Pylonar::Sys
