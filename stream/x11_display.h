// The X11 connection of the capture back end. X errors on our own connections are recorded
// instead of reaching Xlib's default handler (which ends the process), and a lost connection
// marks the display dead instead of exiting.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "stream/capture_source.h"

namespace Pylonar::Stream::X11 {

class Connection {
 public:
  // Opens the display of DISPLAY; null when there is none.
  static std::unique_ptr<Connection> Open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* Dpy() const { return dpy_; }
  Window Root() const { return DefaultRootWindow(dpy_); }
  // The connection to the server was lost; every call on it is then useless.
  bool Dead() const;

 private:
  explicit Connection(Display* d) : dpy_(d) {}
  Display* dpy_;
};

// Collects the X errors of the calls made between its construction and End() on one
// connection (the calls are synchronised at both ends).
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* d);
  ~ErrorTrap();
  // The first error code since construction (0 = none).
  int End();

 private:
  Display* dpy_;
  bool ended_ = false;
  int code_ = 0;
};

// Whether `id` names an existing window on this display (a bad id is an X error, trapped).
bool WindowExists(Display* d, uint64_t id);
// The active RandR monitors in the server's order; the root window when RandR gives none.
std::vector<Rect> Monitors(Display* d);

}  // namespace Pylonar::Stream::X11
