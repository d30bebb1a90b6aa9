// Virtual-key codes (the remote side's key numbers) as X key symbols.
#pragma once

#include <cstdint>

namespace Pylonar::Sys {

// The X key symbol for a virtual-key code; `extended` picks the right-hand or keypad twin
// where the code names both (Ctrl, Alt, Enter). 0 for a code with no symbol.
uint32_t KeysymForVirtualKey(uint16_t vk, bool extended);

}  // namespace Pylonar::Sys
