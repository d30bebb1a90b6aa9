// A monitor of this PC's screen, in the screen's pixels.
#pragma once

#include <cstdint>

namespace Pylonar::Companion {

struct MonitorRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
  bool operator==(const MonitorRect&) const = default;
};

}  // namespace Pylonar::Companion
