#include "platform/colour_mode.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>

#include "platform/clock.h"
#include "platform/process.h"

extern char** environ;

namespace Pylonar::Sys {

namespace {

// org.freedesktop.portal.Settings.Read("org.freedesktop.appearance", "color-scheme") answers
// a variant holding a variant holding a uint32: 0 no preference, 1 dark, 2 light.
std::optional<ColourScheme> FromPortal() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0 || bus == nullptr) return std::nullopt;
  sd_bus_error err{};  // the same as SD_BUS_ERROR_NULL, without a compound literal
  sd_bus_message* reply = nullptr;
  std::optional<ColourScheme> out;
  sd_bus_set_method_call_timeout(bus, 1000 * 1000);
  int r = sd_bus_call_method(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                             "org.freedesktop.portal.Settings", "Read", &err, &reply, "ss",
                             "org.freedesktop.appearance", "color-scheme");
  if (r >= 0 && reply != nullptr) {
    uint32_t value = 0;
    if (sd_bus_message_enter_container(reply, 'v', "v") >= 0 &&
        sd_bus_message_enter_container(reply, 'v', "u") >= 0 &&
        sd_bus_message_read(reply, "u", &value) >= 0) {
      if (value <= 2) out = static_cast<ColourScheme>(value);
    }
  }
  sd_bus_error_free(&err);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return out;
}

}  // namespace

std::optional<ColourScheme> ParseGsettingsColourScheme(const std::string& text) {
  if (text.find("prefer-dark") != std::string::npos) return ColourScheme::Dark;
  if (text.find("prefer-light") != std::string::npos) return ColourScheme::Light;
  if (text.find("default") != std::string::npos) return ColourScheme::NoPreference;
  return std::nullopt;
}

namespace {

constexpr int64_t ToolTimeoutMs = 2000;

// GNOME's settings tool, started and not yet read.
struct ToolRun {
  pid_t pid = -1;
  int out = -1;
  int64_t deadline = 0;
};

std::optional<ToolRun> StartTool() {
  auto program = FindProgram("gsettings");
  if (!program) return std::nullopt;
  int pipeFds[2] = {-1, -1};
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  SpawnSetup setup;
  setup.stdinFd = quiet;
  setup.stdoutFd = pipeFds[1];
  setup.stderrFd = quiet;
  setup.newProcessGroup = true;
  static const char* const args[] = {"gsettings", "get", "org.gnome.desktop.interface", "color-scheme", nullptr};
  pid_t pid = -1;
  const int rc = SpawnProgram(pid, *program, const_cast<char* const*>(args), environ, setup);
  ::close(pipeFds[1]);
  if (quiet >= 0) ::close(quiet);
  if (rc != 0) {
    ::close(pipeFds[0]);
    return std::nullopt;
  }
  return ToolRun{pid, pipeFds[0], SystemClock().TickMs() + ToolTimeoutMs};
}

// The tool's answer: what it printed once it ended well; none after a failure or ToolTimeoutMs.
std::optional<ColourScheme> FinishTool(const ToolRun& run) {
  std::string out;
  char buf[512];
  bool ended = false;
  while (true) {
    const int64_t left = run.deadline - SystemClock().TickMs();
    if (left <= 0) {
      ::kill(-run.pid, SIGKILL);
      ::kill(run.pid, SIGKILL);
      break;
    }
    pollfd f{run.out, POLLIN, 0};
    const int pr = ::poll(&f, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
    if (pr < 0 && errno != EINTR) break;
    if (pr <= 0) continue;
    const ssize_t got = ::read(run.out, buf, sizeof buf);
    if (got > 0) {
      if (out.size() < 4096) out.append(buf, static_cast<size_t>(got));
    } else if (got == 0) {
      ended = true;
      break;
    } else if (errno != EINTR && errno != EAGAIN) {
      break;
    }
  }
  ::close(run.out);
  int status = 0;
  pid_t waited = -1;
  do waited = ::waitpid(run.pid, &status, 0);
  while (waited < 0 && errno == EINTR);
  if (!ended || waited != run.pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return ParseGsettingsColourScheme(out);
}

struct Reading {
  std::mutex mu;
  int64_t readAt = std::numeric_limits<int64_t>::min();
  std::optional<ColourScheme> answer;
  std::optional<ToolRun> ahead;  // started by ReadDesktopColourSchemeAhead, not yet taken
};

Reading& Shared() {
  static Reading* r = new Reading;  // never freed: a late asker at the end still finds it
  return *r;
}

bool Fresh(const Reading& r, int64_t now) {
  return r.readAt != std::numeric_limits<int64_t>::min() && now >= r.readAt && now - r.readAt < DesktopAnswerMs;
}

}  // namespace

void ReadDesktopColourSchemeAhead() {
  Reading& r = Shared();
  std::lock_guard lock(r.mu);
  if (r.ahead || Fresh(r, TickMs())) return;
  if (auto p = FromPortal()) {
    r.answer = p;
    r.readAt = TickMs();
    return;
  }
  r.ahead = StartTool();
  if (!r.ahead) {
    r.answer = std::nullopt;
    r.readAt = TickMs();
  }
}

std::optional<ColourScheme> DesktopColourScheme() {
  // The looks ask while they paint (a card, a chip), and a read may run the settings tool:
  // one answer serves for DesktopAnswerMs. A second asker waits for a read in flight.
  Reading& r = Shared();
  std::lock_guard lock(r.mu);
  if (r.ahead) {
    r.answer = FinishTool(*r.ahead);
    r.ahead.reset();
    r.readAt = TickMs();
    return r.answer;
  }
  if (Fresh(r, TickMs())) return r.answer;
  if (auto p = FromPortal()) {
    r.answer = p;
  } else if (auto run = StartTool()) {
    r.answer = FinishTool(*run);
  } else {
    r.answer = std::nullopt;
  }
  r.readAt = TickMs();
  return r.answer;
}

}  // namespace Pylonar::Sys
