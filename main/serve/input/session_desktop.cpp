// The real parts of the local input: the login manager's lock and locked state of this
// session, process names and owners from /proc, and opening through the desktop.
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "main/base/app.h"
#include "main/serve/input/local_input.h"
#include "main/serve/media/sound_playback.h"
#include "platform/process.h"

namespace Pylonar::Companion {

namespace {

constexpr const char* Login = "org.freedesktop.login1";

// This process's login session: $XDG_SESSION_ID when set, else logind's answer for the pid.
std::string OwnSession() {
  if (const char* e = std::getenv("XDG_SESSION_ID"); e != nullptr && *e != '\0') return e;
  char* s = nullptr;
  if (sd_pid_get_session(0, &s) < 0 || s == nullptr) return {};
  std::string id = s;
  std::free(s);
  return id;
}

bool LockSession() {
  const std::string id = OwnSession();
  if (id.empty()) return false;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return false;
  sd_bus_error error{};  // the same as SD_BUS_ERROR_NULL, without a compound literal
  const int r = sd_bus_call_method(bus, Login, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                   "LockSession", &error, nullptr, "s", id.c_str());
  if (r < 0) Base::App::Log(std::string("local input: LockSession: ") + (error.message ? error.message : "failed"));
  sd_bus_error_free(&error);
  sd_bus_unref(bus);
  return r >= 0;
}

// The session is not locked (true when logind cannot say).
bool SessionUnlocked() {
  const std::string id = OwnSession();
  if (id.empty()) return true;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return true;
  bool unlocked = true;
  sd_bus_error error{};  // the same as SD_BUS_ERROR_NULL, without a compound literal
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, Login, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSession", &error,
                         &reply, "s", id.c_str()) >= 0) {
    const char* path = nullptr;
    if (sd_bus_message_read(reply, "o", &path) >= 0 && path != nullptr) {
      int locked = 0;
      sd_bus_error_free(&error);
      error = sd_bus_error{};
      if (sd_bus_get_property_trivial(bus, Login, path, "org.freedesktop.login1.Session", "LockedHint", &error, 'b',
                                      &locked) >= 0)
        unlocked = locked == 0;
    }
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_unref(bus);
  return unlocked;
}

std::string ProcessName(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

int64_t ProcessUid(int pid) {
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return errno == ENOENT ? -1 : -2;
  return st.st_uid;
}

void OpenThroughDesktop(const std::string& target) {
  if (target.empty()) return;
  std::thread([target] {
    const auto r = Sys::RunProcess({"xdg-open", target}, {.timeoutMs = 60000});
    if (!r.started || r.exitCode != 0) Base::App::Log("local input: xdg-open failed (" + std::to_string(r.exitCode) + ")");
  }).detach();
}

}  // namespace

std::shared_ptr<XLocalInput> XLocalInput::ForSession(std::function<void()> sent) {
  Neighbours p;
  p.sent = std::move(sent);
  p.sink = MakeSessionSink();
  p.lock = LockSession;
  p.desktopOpen = SessionUnlocked;
  p.processName = ProcessName;
  p.processUid = ProcessUid;
  p.open = OpenThroughDesktop;
  // The session's own playback: one clip at a time for the devices this input serves.
  p.sound = std::make_shared<Media::SoundPlayback>(Media::NewPulseOutput());
  return std::make_shared<XLocalInput>(std::move(p));
}

}  // namespace Pylonar::Companion
