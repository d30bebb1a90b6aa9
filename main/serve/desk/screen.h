// This PC's screen as devices see it: the monitor list (RandR), the selected monitor's
// rectangle, and pictures of a rectangle scaled and encoded as JPEG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/serve/neighbours/monitor_rect.h"

namespace Pylonar::Companion {

// Packed rows of width x height pixels (3 bytes RGB, or 4 bytes blue, green, red, unused) as
// JPEG at `quality`; none when encoding fails.
std::optional<std::vector<uint8_t>> EncodeJpeg(const uint8_t* pixels, int width, int height, bool bgrx, int quality);

class DeskScreen {
 public:
  // `display` is the X display name; empty takes $DISPLAY.
  explicit DeskScreen(std::string display = {});

  // The monitors sorted by x, then y; empty when the display cannot be opened.
  std::vector<MonitorRect> Monitors() const;
  // The whole screen (all monitors).
  MonitorRect VirtualScreen() const;
  // `selected`: an index of Monitors(), -1 for all monitors, else the first primary monitor
  // (or the whole screen when no monitor is primary).
  MonitorRect SelectedRect(int selected) const;

  // The rectangle of the screen scaled (bilinear) to width x height and encoded as JPEG at
  // `quality`; none when it cannot be read.
  std::optional<std::vector<uint8_t>> CaptureJpeg(const MonitorRect& rect, int width, int height, int quality) const;

 private:
  std::string display_;
};

}  // namespace Pylonar::Companion
