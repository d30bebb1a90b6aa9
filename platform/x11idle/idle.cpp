#include "platform/x11idle/idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <string>
#include <vector>

namespace Pylonar::Sys {

namespace {
// Whether the server has closed the connection: a request on it would end the process in
// Xlib's I/O error handler.
bool ServerGone(Display* display) {
  pollfd p{ConnectionNumber(display), POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR)) return true;
  char byte;
  return (p.revents & POLLIN) && ::recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}
}  // namespace

uint32_t IdleMilliseconds() { return TryIdleMilliseconds().value_or(0); }

std::optional<uint32_t> TryIdleMilliseconds() {
  // One connection for the DISPLAY of the process, opened on first use and again when the
  // DISPLAY has changed or its server has gone; Xlib calls on it are serialised here. The
  // earlier connection is left open: closing one whose server has gone would end us.
  static std::mutex mu;
  static Display* display = nullptr;
  static bool tried = false;
  static bool usable = false;
  static std::string openedFor;
  static auto* earlier = new std::vector<Display*>;
  static bool lost = false;  // the server went away during a request
  std::lock_guard lock(mu);
  const char* name = std::getenv("DISPLAY");
  if (!tried || openedFor != (name ? name : "") || lost || (display && ServerGone(display))) {
    tried = true;
    lost = false;
    openedFor = name ? name : "";
    if (display) earlier->push_back(display);
    display = XOpenDisplay(nullptr);
    // A server that goes away in the middle of a request makes the reading unknown, where
    // Xlib would end the process.
    if (display) XSetIOErrorExitHandler(display, [](Display*, void* flag) { *static_cast<bool*>(flag) = true; }, &lost);
    int event = 0, error = 0;
    usable = display && XScreenSaverQueryExtension(display, &event, &error);
  }
  if (!usable) return std::nullopt;
  XScreenSaverInfo info{};
  if (!XScreenSaverQueryInfo(display, DefaultRootWindow(display), &info) || lost) return std::nullopt;
  return static_cast<uint32_t>(info.idle);
}

}  // namespace Pylonar::Sys
