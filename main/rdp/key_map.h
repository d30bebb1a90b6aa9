// Local keys as RDP keyboard input: X11 key codes (the evdev numbering plus 8, as the X server
// and Qt's native scan code give them) to RDP scan codes with their extended flag, and the
// virtual-key numbers that the shortcut test, macro recording and macro playback speak.
#pragma once

#include <cstdint>

namespace Pylonar::Rdp {

struct ScanKey {
  int32_t ScanCode = 0;  // 0 = the key has no RDP scan code (nothing is sent)
  bool Extended = false;
  uint16_t VirtualKey = 0;  // the key's virtual-key number on a US layout, 0 when none
  bool operator==(const ScanKey&) const = default;
};

class KeyMap {
 public:
  static constexpr uint16_t VkHangul = 0x15;
  static constexpr uint16_t VkHanja = 0x19;
  static constexpr uint16_t VkSnapshot = 0x2C;
  static constexpr int32_t HangulScan = 0x72;
  static constexpr int32_t HanjaScan = 0x71;

  // The RDP key of an X11 key code; ScanCode 0 for a code without one.
  static ScanKey FromX11Keycode(uint32_t keycode);
  // The RDP key for a virtual key (macro playback): Hangul and Hanja go as 0x72 and 0x71,
  // Print Screen as 0x37 extended, the navigation block, the Windows and Applications keys,
  // numeric-pad divide, right Ctrl and right Alt extended.
  static ScanKey FromVirtualKey(uint16_t vk);
  // Whether a virtual key always goes with the extended flag.
  static bool AlwaysExtended(uint16_t vk);
  // The key code that streams and remote support send for an X11 key code: the virtual key,
  // plus 256 when the key is extended (right Ctrl 419, right Alt 421); 0 when it has none.
  static int32_t StreamCode(uint32_t keycode);
  // The key a stream key code names, as an evdev key number (the X11 key code less 8): the
  // key that carries the virtual key on a US keyboard, so that the PC turns it into whatever
  // its own layout has there; Hangul and Hanja are their own keys. 0 when no key has it.
  static uint32_t EvdevOfStreamCode(int32_t code);
};

}  // namespace Pylonar::Rdp
