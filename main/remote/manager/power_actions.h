// The six power actions a linked PC takes from its manager, their labels and which of them
// ask before they run.
#pragma once

#include <string>

#include "main/serve/panels/pc_manage_rules.h"

namespace Pylonar::Companion {

class PowerActions {
 public:
  // The body members of a power request.
  static constexpr const char* KindKey = "action";
  static constexpr const char* DelayKey = "delay";
  static constexpr const char* CancelKey = "cancel";
  // The translated label of a kind; any other text comes back unchanged.
  static std::string Label(const std::string& kind);
  // Sign out, hibernate, restart and shut down ask first.
  static bool AsksFirst(const std::string& kind);
};

}  // namespace Pylonar::Companion
