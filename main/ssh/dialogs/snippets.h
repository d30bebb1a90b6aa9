// The person's saved command lines: one setting holds them as a JSON array; the session's
// snippets menu types one into the shell, and a small editor changes the list. The same menu
// offers the commands that fit what the shell listed last and, for hosts other than Windows
// ones, the server set-up.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

class QMenu;
class QWidget;

namespace Pylonar::UI {
class Modal;
}

namespace Pylonar::Ssh {

class SshView;

class Snippets {
 public:
  static constexpr const char* SettingKey = "sshSnippets";
  static constexpr const char* SettingDefault = "[]";
  static constexpr const char* TitleMember = "title";
  static constexpr const char* TextMember = "text";
  // Typed after a snippet's text.
  static constexpr const char* Submit = "\r";
  // The menu shows this many characters of a command, then the ellipsis.
  static constexpr int ShownCommand = 28;
  static constexpr const char* Ellipsis = "\u2026";
  static constexpr int EditorWidth = 520;
  static constexpr int ListHeight = 300;
  static constexpr int CommandRowWidth = 420;

  struct Snippet {
    std::string Title;
    std::string Text;
    bool operator==(const Snippet&) const = default;
  };

  // The stored list, else (nothing stored, not readable, no snippet in it) the built-in one.
  static std::vector<Snippet> Load();
  static void Save(const std::vector<Snippet>& list);
  static std::vector<Snippet> BuiltIn();
  // A command as the menu shows it.
  static QString Shorten(const std::string& command);

  // Fills the session's snippets menu. `contextCommands` are the commands that fit the shell's
  // latest listing (the caller leaves it empty while the shell's integration is not active or
  // no command runs).
  static void Fill(QMenu& menu, QWidget* owner, SshView& view, const std::vector<std::string>& contextCommands = {});

  // The editor, built but not shown (tests), and shown as a modal dialog.
  static UI::Modal* MakeEditor(QWidget* owner);
  static std::optional<bool> Edit(QWidget* owner);
};

}  // namespace Pylonar::Ssh
