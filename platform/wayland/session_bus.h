// Pieces the desktop portal's client and the compositor services' client share: the session
// bus, reading dictionaries of variants, the owner of a well-known name, waiting for an answer
// that comes as a signal, and the stream an absolute point lands on.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/wayland/portal.h"

namespace Pylonar::Platform::Wayland::SessionBus {

// The session bus of this user, null when there is none.
sd_bus* OpenUser();

// `what`, with the bus's error message or the errno text of `r` after it.
std::string Error(const char* what, int r, const sd_bus_error* e);

// Reads a dictionary of variants; `take` reads the value of a key it wants and returns true,
// the others are skipped.
int ReadDict(sd_bus_message* m, const std::function<bool(const char*, sd_bus_message*)>& take);

// A text or object path inside a variant.
bool ReadPathOrText(sd_bus_message* m, std::string& out);

// The unique name that owns `name` now, empty when none does.
std::string NameOwner(sd_bus* bus, const char* name, std::string* error = nullptr);

// A property of a basic type (`type`, as sd-bus names it), none when it cannot be read.
template <typename T>
std::optional<T> Property(sd_bus* bus, const char* name, const char* path, const char* iface, const char* property,
                          char type) {
  sd_bus_error err{};
  T v{};
  const int r = sd_bus_get_property_trivial(bus, name, path, iface, property, &err, type, &v);
  sd_bus_error_free(&err);
  if (r < 0) return std::nullopt;
  return v;
}

// Runs the bus until `done` holds or `deadline` passes; true when it holds.
bool WaitFor(sd_bus* bus, const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);

// The stream the point (desktop coordinates) is on, else the one nearest to it (a point
// between monitors), and the point clamped into it; null when no stream has a size.
const CastStream* NearestStream(const std::vector<CastStream>& streams, int32_t x, int32_t y, double& px, double& py);

}  // namespace Pylonar::Platform::Wayland::SessionBus
