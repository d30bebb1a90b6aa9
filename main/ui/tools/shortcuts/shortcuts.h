// The program's keyboard shortcuts: a fixed table of commands the person may bind to other
// keys, a list of fixed keys that are only shown, and the person's bindings in one setting.
//
// A gesture is a text: the modifiers present in the order Ctrl, Shift, Alt, then the key's
// name, joined by "+" ("Ctrl+Shift+K"); the empty text is no gesture. Key names are those of
// the toolkit's portable key names ("PgUp", "Backspace", ";"), so the texts are also
// understood by the window's key matching and the system-wide hotkeys. The bindings setting
// holds a JSON object from a command id to its gesture, only for commands whose gesture differs
// from their default; a cleared binding is stored as the empty text.
//
// Every query reads the setting again, so a change made in the dialog is seen at once. The
// hotkey thread reads KeysOf after Changed; everything else runs on the UI thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>
#include <Qt>

class QKeyEvent;

namespace Pylonar::UI {

class Shortcuts {
 public:
  struct Command {
    std::string Id;
    std::string Group;  // translated
    std::string Label;  // translated
    std::string DefaultKeys;
    bool Terminal = false;
    bool operator==(const Command&) const = default;
  };
  struct FixedKey {
    std::string Gesture;
    std::string Label;  // translated
  };

  static constexpr const char* SettingKey = "shortcutBindings";
  static constexpr const char* SettingReset = "{}";
  static constexpr const char* Ctrl = "Ctrl";
  static constexpr const char* Shift = "Shift";
  static constexpr const char* Alt = "Alt";
  static constexpr const char* DisplaySeparator = " + ";
  // Quick slot n: this prefix and the digit n mod 10.
  static constexpr const char* SlotPrefix = "Ctrl+Alt+";
  // The command of quick slot n is this text followed by n (the window's tab commands).
  static constexpr const char* SlotCommand = "tab";
  // The command id of the shortcuts dialog and its fixed entry in the terminal's key list.
  static constexpr const char* DialogCommand = "shortcuts";
  static constexpr const char* DialogTerminalKey = "Slash";

  // The 17 commands, in table order.
  static const std::vector<Command>& Table();
  static const Command* Find(const std::string& id);
  // The 10 fixed keys.
  static const std::vector<FixedKey>& Fixed();

  static std::string KeysOf(const std::string& id);
  static bool IsDefault(const std::string& id);
  static void SetKeys(const std::string& id, const std::string& gesture);
  static void ResetAll();
  // Raised after every change of the bindings.
  static boost::signals2::signal<void()>& Changed();

  // The gesture of a key press; none for a modifier alone and the keys that never make one.
  static std::optional<std::string> GestureOf(int key, Qt::KeyboardModifiers modifiers);
  static std::optional<std::string> GestureOf(const QKeyEvent& e);
  // No command of the table has this gesture as its binding now.
  static bool IsFree(const std::string& gesture);
  static std::string SlotGesture(int n);
  static bool SlotFree(int n);
  // 1..9 for the digits 1..9, 10 for 0, 0 for anything else.
  static int SlotNumber(int digit);

  // Readable text: the translated no-gesture text for the empty text, else the parts' labels
  // joined by DisplaySeparator.
  static std::string Display(const std::string& gesture);
  static std::string KeyLabel(const std::string& part);

  // The keys the SSH terminal page hands to the program: objects (id, code, ctrl, shift, alt,
  // local) in the page's key codes; a terminal command is run by the page itself (local).
  static nlohmann::json TerminalKeys();
  // The page's key code of one key part; none when the page has no code for it.
  static std::optional<std::string> TerminalKeyName(const std::string& part);

 private:
  static nlohmann::json Bindings();
};

}  // namespace Pylonar::UI
