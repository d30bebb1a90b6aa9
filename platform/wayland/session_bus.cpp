#include "platform/wayland/session_bus.h"

#include <algorithm>
#include <cstring>

namespace Pylonar::Platform::Wayland::SessionBus {

sd_bus* OpenUser() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return nullptr;
  return bus;
}

std::string Error(const char* what, int r, const sd_bus_error* e) {
  std::string s = what;
  if (e && sd_bus_error_is_set(e)) {
    s += ": ";
    s += e->message ? e->message : e->name;
  } else if (r < 0) {
    s += ": ";
    s += strerror(-r);
  }
  return s;
}

int ReadDict(sd_bus_message* m, const std::function<bool(const char*, sd_bus_message*)>& take) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r <= 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    if (!take(key, m) && (r = sd_bus_message_skip(m, "v")) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

bool ReadPathOrText(sd_bus_message* m, std::string& out) {
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || !contents) return false;
  if (strcmp(contents, "s") != 0 && strcmp(contents, "o") != 0) return false;
  const char* v = nullptr;
  if (sd_bus_message_read(m, "v", contents, &v) < 0 || !v) return false;
  out = v;
  return true;
}

std::string NameOwner(sd_bus* bus, const char* name, std::string* error) {
  sd_bus_message* reply = nullptr;
  sd_bus_error err{};  // SD_BUS_ERROR_NULL without a compound literal
  const char* owner = nullptr;
  std::string out;
  const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "GetNameOwner", &err, &reply, "s", name);
  if (r >= 0 && sd_bus_message_read(reply, "s", &owner) >= 0 && owner) out = owner;
  else if (error) *error = Error(name, r, &err);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&err);
  return out;
}

bool WaitFor(sd_bus* bus, const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
  while (!done()) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) return false;
    if (r > 0) continue;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return done();
    sd_bus_wait(bus, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
  }
  return true;
}

const CastStream* NearestStream(const std::vector<CastStream>& streams, int32_t x, int32_t y, double& px, double& py) {
  const CastStream* best = nullptr;
  int64_t bestDistance = 0;
  for (const CastStream& s : streams) {
    if (s.width <= 0 || s.height <= 0) continue;
    const int64_t dx = x < s.x ? s.x - x : (x >= s.x + s.width ? x - (s.x + s.width - 1) : 0);
    const int64_t dy = y < s.y ? s.y - y : (y >= s.y + s.height ? y - (s.y + s.height - 1) : 0);
    const int64_t d = dx * dx + dy * dy;
    if (!best || d < bestDistance) {
      best = &s;
      bestDistance = d;
    }
  }
  if (best) {
    px = std::clamp(x - best->x, 0, best->width - 1);
    py = std::clamp(y - best->y, 0, best->height - 1);
  }
  return best;
}

}  // namespace Pylonar::Platform::Wayland::SessionBus
