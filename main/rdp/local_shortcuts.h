// The Ctrl+Alt combinations that stay on this PC while a session has the keyboard: they raise
// an action for the view instead of reaching the server, and so does the release of the key
// that fired them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Pylonar::Rdp {

enum class Shortcut : int32_t { CtrlAltBreak, CtrlAltEnd, CtrlAltF4, CtrlAltSlash, CtrlAltR, CtrlAltDigit, OneTimeCode };

struct ShortcutHit {
  Shortcut Kind = Shortcut::CtrlAltBreak;
  int32_t Slot = 0;  // CtrlAltDigit: 1 .. 10 (digit 0 is slot 10)
  bool operator==(const ShortcutHit&) const = default;
};

// What the shortcut store says (the shortcut store is the tools windows' own; the view hands
// its answers in).
struct ShortcutBindings {
  // The gesture bound to the one-time-code window, empty when none.
  std::string OneTimeCodeGesture;
  // Whether a command of the store is bound to a gesture text.
  std::function<bool(const std::string&)> IsBound;
};

class LocalShortcuts {
 public:
  static constexpr const char* GesturePrefix = "Ctrl+Alt+";

  struct Keys {
    bool Ctrl = false;
    bool Alt = false;
    bool Shift = false;
  };

  // The gesture text of Ctrl+Alt and a letter or digit key ("Ctrl+Alt+R").
  static std::string Gesture(uint16_t vk);

  // Whether the key is taken (never sent to the server). `hit` is set when a rule fired on
  // a key-down; the caller runs its action on the UI thread.
  bool Take(uint16_t vk, bool down, Keys keys, const ShortcutBindings& bindings, std::optional<ShortcutHit>& hit);
  uint16_t Swallowed() const { return swallowed_; }

 private:
  uint16_t swallowed_ = 0;
};

}  // namespace Pylonar::Rdp
