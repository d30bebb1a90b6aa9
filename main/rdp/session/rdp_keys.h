// Keys and text into a remote session on behalf of the program: scan codes of virtual keys,
// chords, and typing a text as timed key presses (12 ms around Shift, 6 ms held, 8 ms after
// each unit) or as Unicode input where no key of the layout gives the character.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Pylonar::Rdp {

struct KeyEntry {
  int32_t Vk = 0;
  int32_t Scan = 0;
  bool Extended = false;
  bool operator==(const KeyEntry&) const = default;
};

// One unit of input, or a pause.
struct KeyAction {
  enum class Kind { Key, Unicode, Wait } What = Kind::Key;
  int32_t Scan = 0;
  bool Extended = false;
  bool Down = false;
  char16_t Char = 0;
  int32_t WaitMs = 0;
  bool operator==(const KeyAction&) const = default;
};

class RdpKeys {
 public:
  static constexpr KeyEntry Ctrl{17, 29, false}, Alt{18, 56, false}, Shift{16, 42, false}, Win{91, 91, true};
  static constexpr int32_t ShiftMs = 12, HoldMs = 6, UnitMs = 8;

  // Low byte: virtual key; bit 8 forces the extended flag.
  static KeyEntry ScanOf(int32_t key);
  static std::vector<KeyAction> Chord(const std::vector<KeyEntry>& keys);
  static std::vector<KeyAction> Combo(int32_t vk, bool ctrl, bool alt, bool shift, bool win);
  static std::vector<KeyAction> CtrlAltDel();
  // The virtual key of a character on a US layout (bit 8: with Shift); -1 when none.
  static int32_t VkOfChar(char16_t c);
  // Typing a text; `units` gets the index of each unit's first action.
  static std::vector<KeyAction> TypingPlan(const std::string& text);
};

}  // namespace Pylonar::Rdp
