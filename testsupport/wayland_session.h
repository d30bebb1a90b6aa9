// A headless sway session for tests, with its own runtime folder, session bus, PipeWire,
// WirePlumber and the screen-cast portals, run as an unprivileged user of its own (sway will
// not run as root). Programs of the test (a painting client, grim) connect to it as they are.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/events.h"

namespace Pylonar::Tests {

// A program run with the session's variables whose output lines are kept as they come.
class SessionProgram {
 public:
  SessionProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ~SessionProgram();
  SessionProgram(const SessionProgram&) = delete;
  SessionProgram& operator=(const SessionProgram&) = delete;
  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Waits until a line (since the start) satisfies `match`; the first such line, or empty.
  std::string WaitLine(const std::function<bool(const std::string&)>& match, int64_t timeoutMs = WaitLimitMs);
  std::vector<std::string> Lines();
  // Waits until the program has ended by itself (wl-copy does once another program takes the
  // clipboard, and only then removes the file it kept a copy in: ended by a signal it leaves
  // the file behind in /tmp). True when it has.
  bool WaitEnd(int64_t timeoutMs = WaitLimitMs);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int stop_[2] = {-1, -1};  // written as the object goes: the reader stops
  std::thread reader_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  EventCount count_;
};

class WaylandSession {
 public:
  // sway with the portals, or a headless mutter (one virtual monitor of the size) with its own
  // screen-cast and remote-desktop services, or a headless weston, which offers neither (the
  // bus starts the portal on demand).
  enum class Compositor { Sway, Mutter, Weston };
  // What a session may have beyond its compositor's own defaults: the keyboard layout the
  // compositor takes at its start (an XKB layout name such as "de"; a headless mutter has no
  // shell to set one), and for mutter an XWayland (sway always starts one).
  struct Extras {
    std::string layout;
    bool xwayland = false;
  };
  WaylandSession(int32_t width = 1280, int32_t height = 720, Compositor compositor = Compositor::Sway);
  WaylandSession(int32_t width, int32_t height, Compositor compositor, const Extras& extras);
  ~WaylandSession();
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  // Empty when the session runs, else why it could not start (tests skip with it).
  const std::string& Error() const { return error_; }
  const std::string& Output() const { return output_; }
  // XWayland's display (":N"), empty when sway started none.
  const std::string& XDisplay() const { return xdisplay_; }
  // The key file XWayland's clients need, empty where the display lets them in without one.
  const std::string& XAuthority() const { return xauthority_; }
  // The session's variables as NAME=value.
  std::vector<std::string> Env() const;
  // Puts the session's variables into this process's environment (for code under test that
  // reads them); the destructor gives back the values they had before (the test's own runtime
  // folder among them).
  void Enter();
  // Makes this process the session's user for the rest of its life (the portals serve only
  // programs of their own user: they read the caller's /proc entries). True when it is.
  bool BecomeUser();
  // A program in the session.
  std::unique_ptr<SessionProgram> Run(const std::vector<std::string>& argv) const;
  // The end of a program's log (sway or mutter, pipewire, wireplumber, portal, portal-wlr,
  // dbus).
  std::string Log(const std::string& name) const;
  // The process group of the session's programs (a program may leave it, as sway's `exec` does).
  pid_t Group() const { return pid_; }
  // A sway command; true when sway carried it out.
  bool Sway(const std::string& command) const;
  // grim's picture of the output as BGRA.
  bool Grab(std::vector<uint8_t>& bgra, int32_t& width, int32_t& height) const;

 private:
  std::string error_, output_, xdisplay_, xauthority_, wayland_, bus_, swaysock_, desktop_;
  std::filesystem::path runtime_;
  pid_t pid_ = -1;
  int in_ = -1;
  bool entered_ = false;
  std::vector<std::pair<std::string, std::optional<std::string>>> before_;  // the values Enter replaced
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace Pylonar::Tests
