// What the clients of a compositor share: the answer to a sync within a time limit.
#pragma once

#include <cstdint>

struct wl_display;

namespace Pylonar::Platform::Wayland {

// A monotonic clock in milliseconds (the protocols' event times).
uint32_t NowMs();
// True while the connection has no protocol error.
bool Alive(wl_display* display);
// Flushes the requests and dispatches events until the compositor answered a sync, at most
// `timeoutMs`; false when it did not answer in time or the connection is lost.
bool Roundtrip(wl_display* display, int timeoutMs);

}  // namespace Pylonar::Platform::Wayland
