// Key combinations sent into remote sessions: the text form the key combination dialog writes
// ("Ctrl+Alt+Delete"), its parser to a virtual-key code with modifier flags, the key names of
// the dialog, and the person's saved combinations (one text setting, "label | combination"
// per line). No widgets here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Pylonar::UI {

struct KeyCombo {
  bool HasValue = false;
  uint32_t Key = 0;  // the virtual-key code
  bool Ctrl = false, Alt = false, Shift = false, Win = false;
  bool operator==(const KeyCombo&) const = default;
};

class KeyCombos {
 public:
  static constexpr const char* SettingKey = "rdpKeyCombos";
  // Stored between label and combination; reading splits at the first vertical bar.
  static constexpr const char* Separator = " | ";
  // Shown between the parts of a combination (in place of the plus sign).
  static constexpr const char* DisplaySeparator = " + ";
  // The modifier names the dialog writes, in its order.
  static constexpr const char* CtrlName = "Ctrl";
  static constexpr const char* AltName = "Alt";
  static constexpr const char* ShiftName = "Shift";
  static constexpr const char* WinName = "Win";

  static KeyCombo Parse(const std::string& text);
  // The dialog's name of a Qt key (keypad digits give the digit), or none: not choosable.
  static std::optional<std::string> KeyName(int qtKey);
  // Every key the dialog names, with the virtual-key code the name must parse back to.
  static std::vector<std::pair<int, uint32_t>> DialogKeys();
  // The dialog's text: the modifiers in the order Ctrl, Alt, Shift, Win, then the key.
  static std::string ComboText(bool ctrl, bool alt, bool shift, bool win, const std::string& key);
  // The combination with the display separator in place of each plus sign.
  static std::string Display(const std::string& combo);
  // A name made safe for the stored list (no line breaks, no vertical bar), trimmed.
  static std::string CleanName(const std::string& name);

  using Saved = std::vector<std::pair<std::string, std::string>>;  // (label, combination)
  static Saved Load();
  static void Save(const Saved& list);
  static Saved FromText(const std::string& text);
  static std::string ToText(const Saved& list);
  static std::string DefaultText();
};

}  // namespace Pylonar::UI
