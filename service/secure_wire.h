// What both ends of the Secure socket share: its name and the 14-byte input event of
// request I (little-endian, no padding). The main program's client and the session helper
// both use this library, so the two sides cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Pylonar::Service {

inline constexpr const char* SecurePipeName = "Pylonar-Secure";

// Event kinds.
enum InputKind : uint8_t { MoveAbsoluteInput = 0, ButtonInput = 1, WheelInput = 2, KeyInput = 3, MoveRelativeInput = 4 };

inline constexpr size_t InputEventBytes = 14;

struct InputEvent {
  uint8_t kind = 0;
  uint8_t down = 0;
  uint8_t subKind = 0;
  uint8_t extended = 0;
  int32_t x = 0;
  int32_t y = 0;
  uint16_t vk = 0;

  // From the 14 little-endian bytes of the wire.
  static InputEvent Parse(const uint8_t* bytes);
  void Write(uint8_t* bytes) const;
};

}  // namespace Pylonar::Service
