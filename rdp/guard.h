// Code that FreeRDP calls back runs between C frames: nothing may be thrown through them.
#pragma once

namespace Pylonar::Rdp {

template <typename R, typename F>
R Catching(R failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

}  // namespace Pylonar::Rdp
