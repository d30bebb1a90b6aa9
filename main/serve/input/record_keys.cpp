/*
 * Stateless conversions from input records to characters, key symbols, key numbers, pixels and
 * clicks; what must last between calls is the caller's `high`.
 */
#include "main/serve/input/record_keys.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "main/rdp/key_map.h"
#include "platform/xinput/virtual_keys.h"

namespace Pylonar::Companion {

UnicodeStep RecordCharacter(const InputRecord& r, char16_t& high, char32_t& cp) {
  const bool down = (r.flags & InputFlags::KeyUp) == 0;
  const char16_t u = r.scan;
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (down) high = u;
    return UnicodeStep::Wait;
  }
  cp = u;
  if (u >= 0xDC00 && u <= 0xDFFF) {
    if (high == 0) return UnicodeStep::Bad;
    // U+1F600 arrives as D83D DE00: 0x10000 + (0x3D << 10) + 0x200. `high` outlives the press so
    // that the release yields the same character.
    cp = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (u - 0xDC00);
    if (!down) high = 0;
  }
  return UnicodeStep::Type;
}

uint32_t KeysymOfCharacter(char32_t cp) {
  return (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF) ? cp : 0x1000000 | cp;
}

uint32_t PositionOfRecord(const InputRecord& r) {
  if (r.type != InputRecord::Keyboard || (r.flags & (InputFlags::Position | InputFlags::Unicode)) != InputFlags::Position)
    return 0;
  // `vk` holds a stream code here, not a virtual key; 0x100 marks the extended one.
  return Rdp::KeyMap::EvdevOfStreamCode(r.vk | ((r.flags & InputFlags::ExtendedKey) != 0 ? 0x100 : 0));
}

uint32_t KeysymOfRecord(const InputRecord& r) {
  constexpr uint32_t Hangul = 0xFF31, HangulHanja = 0xFF34;
  if (r.vk == Rdp::KeyMap::VkHangul) return Hangul;
  if (r.vk == Rdp::KeyMap::VkHanja) return HangulHanja;
  return Sys::KeysymForVirtualKey(r.vk, (r.flags & InputFlags::ExtendedKey) != 0);
}

// An extent of 0 counts as 1 and gives pixel 0; 32768 across 1920 is 959.51, so 960.
int32_t AbsoluteToPixel(int32_t v, int32_t extent) {
  const double f = std::clamp(v, 0, 65535) / 65535.0;
  return static_cast<int32_t>(std::lround(f * (std::max(extent, 1) - 1)));
}

// The direction is dropped: -240 gives 2, 40 gives 1. Widening first keeps abs defined for
// INT32_MIN.
int32_t WheelClicks(int32_t amount) {
  return static_cast<int32_t>(std::min<int64_t>(100, std::max<int64_t>(1, std::abs(static_cast<int64_t>(amount)) / 120)));
}

}  // namespace Pylonar::Companion
