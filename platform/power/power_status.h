// What the kernel says about the PC's power supplies (/sys/class/power_supply).
#pragma once

#include <filesystem>

namespace Pylonar::Sys {

struct PowerStatus {
  // Line (charger) states, as the system reports them.
  static constexpr int Offline = 0;
  static constexpr int Online = 1;
  static constexpr int Unknown = 255;

  // False when the power-supply folder could not be read at all.
  bool readable = false;
  // Online when any mains or USB supply is online; Offline when such supplies exist and
  // none is online; Unknown when the PC reports none.
  int lineStatus = Unknown;
  // True when a battery of the system itself is present (batteries of attached devices such
  // as mice, which the kernel marks with the scope "Device", do not count).
  bool systemBattery = false;
};

// Reads <root>/sys/class/power_supply. `root` lets tests point at a fake tree.
PowerStatus ReadPowerStatus(const std::filesystem::path& root = "/");

}  // namespace Pylonar::Sys
