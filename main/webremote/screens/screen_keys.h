// The browser's keys (the code and key values of its keyboard events) as the remote desktops
// take them: RDP scan codes of set 1 (0x100 for the extended prefix) and X11 keysyms for VNC.
#pragma once

#include <cstdint>
#include <string_view>

namespace Pylonar::Web::ScreenKeys {

// The scan code of a key code; 0 for a code that has none here. Pause has none: its scan-code
// sequence is not a single key, and 0x45 alone is Num Lock.
int32_t ScanCode(std::string_view code);

// The keysym of a key: by its code for keys that have a fixed one, else by the character its
// key text is (Unicode keysyms above Latin-1); 0 when it is neither.
uint32_t KeySym(std::string_view code, std::string_view key);

// The keysym that typing the code point `c` sends.
uint32_t TypedKeySym(char32_t c);

}  // namespace Pylonar::Web::ScreenKeys
