#include "service/secure_wire.h"

namespace Pylonar::Service {

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

InputEvent InputEvent::Parse(const uint8_t* b) {
  InputEvent e;
  e.kind = b[0];
  e.down = b[1];
  e.subKind = b[2];
  e.extended = b[3];
  e.x = static_cast<int32_t>(Le32(b + 4));
  e.y = static_cast<int32_t>(Le32(b + 8));
  e.vk = static_cast<uint16_t>(b[12] | (b[13] << 8));
  return e;
}

void InputEvent::Write(uint8_t* b) const {
  b[0] = kind;
  b[1] = down;
  b[2] = subKind;
  b[3] = extended;
  for (int i = 0; i < 4; ++i) {
    b[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * i));
    b[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(y) >> (8 * i));
  }
  b[12] = static_cast<uint8_t>(vk);
  b[13] = static_cast<uint8_t>(vk >> 8);
}

}  // namespace Pylonar::Service
