/*
 * Waits for the compositor's answer to a sync under a deadline from a monotonic clock, polling the
 * display's socket itself so that the wait can end.
 */
#include "platform/wayland/wl_connection.h"

#include <poll.h>
#include <time.h>
#include <wayland-client.h>

namespace Pylonar::Platform::Wayland {

uint32_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

bool Alive(wl_display* display) { return wl_display_get_error(display) == 0; }

bool Roundtrip(wl_display* display, int timeoutMs) {
  if (!Alive(display)) return false;
  wl_callback* cb = wl_display_sync(display);
  bool done = false;
  static const wl_callback_listener listener = {[](void* d, wl_callback*, uint32_t) { *static_cast<bool*>(d) = true; }};
  wl_callback_add_listener(cb, &listener, &done);
  const uint32_t start = NowMs();
  while (!done && Alive(display)) {
    while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
    // The dispatch above may already have run the listener; the prepared read is then cancelled,
    // since polling would wait for an answer that has come.
    if (done) {
      wl_display_cancel_read(display);
      break;
    }
    wl_display_flush(display);
    const int left = timeoutMs - static_cast<int>(NowMs() - start);
    pollfd p{wl_display_get_fd(display), POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) {
      wl_display_cancel_read(display);
      break;
    }
    if (wl_display_read_events(display) != 0) break;
    wl_display_dispatch_pending(display);
  }
  // `done` lives on this stack: without this, an answer after a timeout would write to it once the
  // function has returned.
  wl_callback_destroy(cb);
  return done && Alive(display);
}

}  // namespace Pylonar::Platform::Wayland
