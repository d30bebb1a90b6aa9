// What the tests of typed text share: a text with more distinct characters than a display has
// spare key codes, keys typed by their place as a viewer sends them (and, in
// window_at_test_support.h, whether a program's window is where the text is typed).
#pragma once

#include <cstdint>
#include <vector>

#include "main/serve/input/local_input.h"

namespace Pylonar::Tests {

// The i-ro-ha poem: more distinct characters than a display has spare key codes (Xvfb has 19),
// so codes are bound anew while the text is still being read.
inline constexpr const char* Iroha =
    "\xE3\x81\x84\xE3\x82\x8D\xE3\x81\xAF\xE3\x81\xAB\xE3\x81\xBB\xE3\x81\xB8\xE3\x81\xA8\xE3\x81\xA1\xE3\x82\x8A"
    "\xE3\x81\xAC\xE3\x82\x8B\xE3\x82\x92\xE3\x82\x8F\xE3\x81\x8B\xE3\x82\x88\xE3\x81\x9F\xE3\x82\x8C\xE3\x81\x9D"
    "\xE3\x81\xA4\xE3\x81\xAD\xE3\x81\xAA\xE3\x82\x89\xE3\x82\x80\xE3\x81\x86\xE3\x82\x90\xE3\x81\xAE\xE3\x81\x8A"
    "\xE3\x81\x8F\xE3\x82\x84\xE3\x81\xBE\xE3\x81\x91\xE3\x81\xB5\xE3\x81\x93\xE3\x81\x88\xE3\x81\xA6\xE3\x81\x82"
    "\xE3\x81\x95\xE3\x81\x8D\xE3\x82\x86\xE3\x82\x81\xE3\x81\xBF\xE3\x81\x97\xE3\x82\x91\xE3\x81\xB2\xE3\x82\x82"
    "\xE3\x81\x9B\xE3\x81\x99";

// Keys named by their place, as a viewer sends them: the US key's virtual key at that place,
// with Shift or AltGr held as a person holds them.
struct Stroke {
  uint16_t vk = 0;
  bool shift = false, altGr = false;
};
// The strokes and Enter, a key at a time, as the stream's key messages arrive.
inline void TypeByPlace(Companion::XLocalInput& in, const std::vector<Stroke>& strokes) {
  constexpr int ShiftL = 0xA0, AltGr = 0x1A5, Enter = 0x0D;
  for (const Stroke& s : strokes) {
    if (s.shift) in.SendKey(ShiftL, true);
    if (s.altGr) in.SendKey(AltGr, true);
    in.SendKey(s.vk, true);
    in.SendKey(s.vk, false);
    if (s.altGr) in.SendKey(AltGr, false);
    if (s.shift) in.SendKey(ShiftL, false);
  }
  in.SendKey(Enter, true);
  in.SendKey(Enter, false);
}

}  // namespace Pylonar::Tests
