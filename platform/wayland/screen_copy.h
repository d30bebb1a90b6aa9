// Copies of a wlroots compositor's output through its screen-copy protocol, into a
// shared-memory buffer of this client (no DMA-BUF, no render node needed): the first copy
// whole, the later ones only once the output changed where the compositor reports damage.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/wayland/virtual_input.h"

namespace Pylonar::Platform::Wayland {

class ScreenCopy {
 public:
  // The pixel layouts of the copies this client takes (32 bits a pixel, in memory order).
  enum class Layout { Bgra, Bgrx, Rgba, Rgbx };
  struct Damage {
    int32_t x = 0, y = 0, width = 0, height = 0;
  };
  // One copy: `rows` point at each row of the picture from the top (the compositor may
  // hand it bottom-up); `damage` is what changed since the copy before (the whole picture for
  // the first copy and where the compositor reports no damage).
  struct Frame {
    int32_t width = 0, height = 0;
    Layout layout = Layout::Bgrx;
    std::vector<const uint8_t*> rows;
    std::vector<Damage> damage;
  };

  // Whether a shared-memory offer of the compositor is one this client takes: a 32-bit RGB
  // format (wl_shm's codes), a size of 1 to 16384 a side, and rows of at least the width.
  static bool Usable(uint32_t format, uint32_t width, uint32_t height, uint32_t stride);
  // True when $WAYLAND_DISPLAY's compositor offers screen copies.
  static bool Offered();
  // Connects to $WAYLAND_DISPLAY for copies of the output at `index` of ListOutputs' order;
  // null with `error` set when the compositor offers no copies or has no such output.
  static std::unique_ptr<ScreenCopy> Open(int32_t index, std::string& error);
  virtual ~ScreenCopy() = default;

  // The output's place in the compositor's layout.
  virtual VirtualInput::Box Place() const = 0;
  // Waits up to `timeoutMs` for the next copy and hands it to `take`. 1 when a copy was
  // taken, 0 when none came in time (the request stays open for the next call), -1 when the
  // compositor refused the copy or the connection is lost.
  enum Result { Failed = -1, Waiting = 0, Taken = 1 };
  virtual Result Next(int32_t timeoutMs, const std::function<void(const Frame&)>& take) = 0;
  // Whether copies come only on damage (the compositor offers copies with damage).
  virtual bool WithDamage() const = 0;
};

}  // namespace Pylonar::Platform::Wayland
