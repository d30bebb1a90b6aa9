// How long the local user has not touched keyboard or mouse.
#pragma once

#include <cstdint>

namespace Pylonar {

class Idle {
 public:
  // Milliseconds since the last user input of the session; 0 when it cannot be read.
  static uint32_t Milliseconds();
};

}  // namespace Pylonar
