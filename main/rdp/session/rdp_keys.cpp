/*
 * Turns keys, chords and text into lists of KeyAction values without sending anything; whoever
 * runs a plan performs its presses and pauses in order. ScanOf finds scan codes, Chord orders the
 * presses for Combo, and TypingPlan takes each character's key from VkOfChar or falls back to
 * Unicode input. No state is kept between calls.
 */
#include "main/rdp/session/rdp_keys.h"

#include "main/rdp/key_map.h"
#include "platform/utf.h"

namespace Pylonar::Rdp {

namespace {
KeyAction Press(const KeyEntry& k, bool down) { return {KeyAction::Kind::Key, k.Scan, k.Extended, down, 0, 0}; }
KeyAction Wait(int32_t ms) { return {KeyAction::Kind::Wait, 0, false, false, 0, ms}; }
}  // namespace

// Some keys share a scan code with the numeric pad and differ only in the extended flag, so the
// navigation keys get it even where the key map leaves it out. 0x10D asks for the keypad's Enter.
KeyEntry RdpKeys::ScanOf(int32_t key) {
  uint16_t vk = static_cast<uint16_t>(key & 0xFF);
  ScanKey k = KeyMap::FromVirtualKey(vk);
  bool ext = (key & 0x100) != 0 || k.Extended || (vk >= 33 && vk <= 40) || (vk >= 44 && vk <= 46) ||
             (vk >= 91 && vk <= 93) || vk == 111 || vk == 144 || vk == 163 || vk == 165;
  return {vk, k.ScanCode & 0xFF, ext};
}

// Releases run in reverse, so modifiers listed first stay down around the later keys: Ctrl, C
// gives Ctrl down, C down, C up, Ctrl up.
std::vector<KeyAction> RdpKeys::Chord(const std::vector<KeyEntry>& keys) {
  std::vector<KeyAction> out;
  for (const auto& k : keys) out.push_back(Press(k, true));
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) out.push_back(Press(*it, false));
  return out;
}

std::vector<KeyAction> RdpKeys::Combo(int32_t vk, bool ctrl, bool alt, bool shift, bool win) {
  std::vector<KeyEntry> keys;
  if (ctrl) keys.push_back(Ctrl);
  if (alt) keys.push_back(Alt);
  if (shift) keys.push_back(Shift);
  if (win) keys.push_back(Win);
  keys.push_back(ScanOf(vk));
  return Chord(keys);
}

std::vector<KeyAction> RdpKeys::CtrlAltDel() {
  KeyEntry del{46, 83, true};
  return {Press(Ctrl, true), Press(Alt, true), Press(del, true), Press(del, false), Press(Alt, false),
          Press(Ctrl, false)};
}

int32_t RdpKeys::VkOfChar(char16_t c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  if (c >= 'A' && c <= 'Z') return 0x100 | c;
  if (c >= '0' && c <= '9') return c;
  if (c == ' ') return 32;
  // plain, plainVk and shifted go by one index and must stay aligned: '_' is at 1, which gives
  // 0x100 | 0xBD.
  static const char* plain = "`-=[]\\;',./";
  static const int32_t plainVk[] = {0xC0, 0xBD, 0xBB, 0xDB, 0xDD, 0xDC, 0xBA, 0xDE, 0xBC, 0xBE, 0xBF};
  static const char* shifted = "~_+{}|:\"<>?";
  for (int i = 0; plain[i]; ++i) {
    if (c == static_cast<char16_t>(plain[i])) return plainVk[i];
    if (c == static_cast<char16_t>(shifted[i])) return 0x100 | plainVk[i];
  }
  // The index is the digit: '#' at 3 gives 0x133.
  static const char* digitsShifted = ")!@#$%^&*(";
  for (int i = 0; digitsShifted[i]; ++i)
    if (c == static_cast<char16_t>(digitsShifted[i])) return 0x100 | ('0' + i);
  return -1;
}

std::vector<KeyAction> RdpKeys::TypingPlan(const std::string& text) {
  std::u16string units = Sys::Utf8ToUtf16(text);
  std::u16string norm;
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i] == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') continue;  // the pair is one break
    norm += units[i] == u'\r' ? u'\n' : units[i];
  }
  std::vector<KeyAction> out;
  for (char16_t c : norm) {
    if (c == u'\n' || c == u'\t') {
      KeyEntry k{c == u'\n' ? 13 : 9, c == u'\n' ? 28 : 15, false};
      out.push_back(Press(k, true));
      out.push_back(Press(k, false));
    } else {
      int32_t t = c > 126 ? -1 : VkOfChar(c);
      if (t < 0 || (t & 0xFF) == 0) {
        // A character outside the basic plane is two UTF-16 units and so gets two such pairs.
        out.push_back({KeyAction::Kind::Unicode, 0, false, true, c, 0});
        out.push_back({KeyAction::Kind::Unicode, 0, false, false, c, 0});
      } else {
        // Bit 8 means Shift in VkOfChar's result but extended in ScanOf's argument, so it is
        // masked off here.
        KeyEntry k = ScanOf(t & 0xFF);
        bool shift = (t & 0x100) != 0;
        if (shift) out.push_back(Press(Shift, true)), out.push_back(Wait(ShiftMs));
        out.push_back(Press(k, true));
        out.push_back(Wait(HoldMs));
        out.push_back(Press(k, false));
        if (shift) out.push_back(Wait(ShiftMs)), out.push_back(Press(Shift, false));
      }
    }
    out.push_back(Wait(UnitMs));
  }
  return out;
}

}  // namespace Pylonar::Rdp
