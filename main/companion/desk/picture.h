// Pictures for devices: 32-bit BGRA pixels with straight alpha as a PNG file (pointer shapes
// travel that way), and putting the PC to sleep after a viewer's goodbye asked for it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace Pylonar::Companion {

class LinkStream {
 public:
  // Rows top-down, each exactly width x 4 bytes (blue, green, red, alpha); bytes beyond
  // width x height x 4 are ignored. Throws std::invalid_argument for a width or height below
  // 1, std::out_of_range for too few bytes, std::runtime_error when encoding fails; never
  // returns part of a file.
  static std::vector<uint8_t> ToPng(const std::vector<uint8_t>& pixels, int32_t width, int32_t height);

  static constexpr int64_t SleepDelayMs = 1500;
  // The system's sleep (not hibernate, not forced); true when it accepted the request.
  inline static std::function<bool()> Suspend;
  // Waits SleepDelayMs on a background task, then asks the system to sleep; a refusal is
  // not looked at.
  static void SleepAfterGoodbye();
  // The system's own sleep through the login manager.
  static bool SystemSuspend();
};

}  // namespace Pylonar::Companion
