// The programs installed for the person, as the desktop's application menu lists them (the
// .desktop entries of the user's and of the system's applications folders), with their icons
// from the icon theme; starting a program or command line without a shell; the icon of a file;
// and the program in the foreground.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Pylonar::Companion {

class ProgramList {
 public:
  static constexpr size_t MaxPrograms = 300;
  static constexpr int IconSize = 48;

  struct Program {
    std::string name;       // the name the menu shows
    std::string shortcut;   // the entry's own file
    std::string target;     // the program it starts (a path when found on PATH)
    std::string arguments;  // the rest of its command line, field codes removed
    std::string icon;       // Base64 of a 48 x 48 PNG, or empty
    bool operator==(const Program&) const = default;
  };

  // Sorted by name (case ignored); about 300 at most.
  static std::vector<Program> Programs(bool withIcons);
  // PNG bytes of a file's icon at size x size: the entry's icon for a .desktop file, else the
  // theme's icon named after the file; none without one.
  static std::optional<std::vector<uint8_t>> FileIcon(const std::string& path, int size);
  // Starts a command line: first the whole text (variables expanded) as one program, then,
  // when that fails and it has a space, the first word as the program and the rest as its
  // arguments (quotes kept together, nothing expanded). Throws std::runtime_error when the
  // second start fails. An application entry (a .desktop file) starts the program of its Exec
  // line with its arguments, and throws when that does not start. Never through a shell.
  static void Launch(const std::string& command);
  // The foreground window's program file name in lower case, or empty.
  static std::string ForegroundProcess();
  // The foreground window's program file name, empty for this program; cached per process.
  static std::string ForegroundProgram();

  // Helpers, public for tests.
  // The application folders in reading order (the user's first).
  static std::vector<std::string> Folders();
  // (target, arguments) of an Exec line; empty when it is no program to list.
  static std::pair<std::string, std::string> ShortcutTarget(const std::string& exec);
  static bool SkipTarget(const std::string& target);
  static std::string ShortcutIcon(const std::string& iconKey);
  // The words of a command line: spaces split, quotes keep together, backslash escapes.
  static std::vector<std::string> Words(const std::string& text);
  // $NAME and ${NAME} replaced by the environment's values (unset: empty).
  static std::string ExpandVariables(const std::string& text);
};

}  // namespace Pylonar::Companion
