// What a record means, shared by the sinks: the character of a Unicode record (a surrogate
// pair's halves joined), the key symbol that stands for a character, the pixel of an absolute
// move and the clicks of a wheel turn.
#pragma once

#include <cstdint>

#include "main/serve/input/local_input.h"

namespace Pylonar::Companion {

enum class UnicodeStep { Type, Wait, Bad };
// The character of a Unicode record in `cp`. A high surrogate waits in `high` for its low
// half (Wait); a low half without one is Bad. The low half's release ends the pair.
UnicodeStep RecordCharacter(const InputRecord& r, char16_t& high, char32_t& cp);
// The key symbol of a character: Latin-1 keeps its code, anything else is 0x1000000 + code.
uint32_t KeysymOfCharacter(char32_t cp);
// The key a keyboard record names by its place (an evdev key number), 0 when the record is no
// position or no key sits there.
uint32_t PositionOfRecord(const InputRecord& r);
// The key symbol of a keyboard record's virtual key, for a key the layout has no place for:
// Hangul and Hanja as the symbols an input method takes. 0 when it has none.
uint32_t KeysymOfRecord(const InputRecord& r);
// The pixel (0 .. extent - 1) of an absolute coordinate 0 .. 65535, rounded, so that
// (x, 65535·x/(extent−1)) round-trips.
int32_t AbsoluteToPixel(int32_t v, int32_t extent);
// The clicks of a wheel turn in 120ths of a notch: a part of a notch is one, at most 100.
int32_t WheelClicks(int32_t amount);

}  // namespace Pylonar::Companion
