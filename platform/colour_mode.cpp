#include "platform/colour_mode.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <limits>
#include <mutex>

#include "platform/clock.h"
#include "platform/process.h"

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

// GNOME's settings tool, started; none when it cannot be.
std::optional<StartedProcess> StartTool() {
  ProcessOptions o;
  o.timeoutMs = 2000;
  std::string error;
  return StartProcess({"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"}, o, error);
}

// The tool's answer once it has ended well; none after a failure or its time-out.
std::optional<ColourScheme> FinishTool(StartedProcess& run) {
  const ProcessResult r = WaitProcess(run);
  if (r.timedOut || r.exitCode != 0) return std::nullopt;
  return ParseGsettingsColourScheme(r.out);
}

struct Reading {
  std::mutex mu;
  int64_t readAt = std::numeric_limits<int64_t>::min();
  std::optional<ColourScheme> answer;
  std::optional<StartedProcess> ahead;  // started by ReadDesktopColourSchemeAhead, not yet taken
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
