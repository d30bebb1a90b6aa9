/*
 * Take decides per key event whether it stays local. A press that fires a rule is remembered in
 * swallowed_, and the matching release is then taken once, whatever modifiers are still held,
 * since Ctrl or Alt may be let go first.
 */
#include "main/rdp/local_shortcuts.h"

namespace Pylonar::Rdp {

std::string LocalShortcuts::Gesture(uint16_t vk) { return std::string(GesturePrefix) + static_cast<char>(vk); }

bool LocalShortcuts::Take(uint16_t vk, bool down, Keys keys, const ShortcutBindings& bindings,
                          std::optional<ShortcutHit>& hit) {
  hit.reset();
  if (!down) {
    if (vk != 0 && vk == swallowed_) {
      swallowed_ = 0;
      return true;
    }
    return false;
  }
  if (!keys.Ctrl || !keys.Alt) return false;
  // Without an IsBound function nothing counts as bound; calling an empty std::function would
  // throw.
  auto bound = [&](const std::string& g) { return bindings.IsBound && bindings.IsBound(g); };
  bool letter = vk >= 'A' && vk <= 'Z';
  bool digit = vk >= '0' && vk <= '9';
  if (vk == 3 || vk == 19) {
    hit = ShortcutHit{Shortcut::CtrlAltBreak};
  } else if (vk == 35) {
    hit = ShortcutHit{Shortcut::CtrlAltEnd};
  } else if (vk == 115) {
    hit = ShortcutHit{Shortcut::CtrlAltF4};
  } else if (vk == 111 || vk == 191) {
    // Tested before the R and digit rules, so the one-time-code gesture wins over them.
    hit = ShortcutHit{Shortcut::CtrlAltSlash};
  } else if ((letter || digit) && !keys.Shift && !bindings.OneTimeCodeGesture.empty() &&
             Gesture(vk) == bindings.OneTimeCodeGesture) {
    hit = ShortcutHit{Shortcut::OneTimeCode};
  } else if (vk == 'R' && !keys.Shift && !bound(Gesture('R'))) {
    hit = ShortcutHit{Shortcut::CtrlAltR};
  } else if (digit && !keys.Shift && !bound(Gesture(vk))) {
    // '5' gives slot 5, '0' slot 10.
    hit = ShortcutHit{Shortcut::CtrlAltDigit, vk == '0' ? 10 : vk - '0'};
  }
  if (!hit) return false;
  swallowed_ = vk;
  return true;
}

}  // namespace Pylonar::Rdp
