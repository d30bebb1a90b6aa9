// Desktop entries (.desktop files): the program's shortcut files. A link names a target
// program with its arguments, a description, an icon and a working folder; the jump list
// (desktop actions) and the Send-to entry write them; the program list of the host PC reads
// the menus' entries with a reader of its own.
//
// An entry the program writes for the user names its program in TryExec, so that desktops
// leave it out once the program is gone. Where the installed package brings an entry for the
// same job, the program writes none of its own beside it (the menus would show two) and
// removes the one it wrote before the package came.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Pylonar {

class DesktopEntry {
 public:
  struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  std::string target;               // program path (first word of Exec)
  std::vector<std::string> arguments;
  std::string description;          // Name and Comment
  std::string icon;                 // icon file or theme name
  std::string workingFolder;        // Path; empty when not set
  bool takesFiles = false;          // Exec ends with the field of the chosen files (%F)
  std::vector<std::string> mimeTypes;  // the kinds of files it is offered for
  bool hidden = false;              // NoDisplay: offered for files, not in the program menus

  // A link with these properties; without an icon the target's own icon is named. Desktop
  // entries have no icon index, so it is not kept.
  static DesktopEntry Create(const std::string& target, const std::vector<std::string>& arguments,
                             const std::string& description, const std::optional<std::string>& icon, int iconIndex,
                             const std::optional<std::string>& workingFolder);
  // The file's text.
  std::string Text() const;
  // Writes the link to a .desktop file (atomically, 0600). Throws Error on failure.
  static void Save(const DesktopEntry& link, const std::filesystem::path& path);

  // The system's entry of this file name: the first absolute folder of $XDG_DATA_DIRS (by
  // default /usr/local/share and /usr/share) whose applications folder holds it; none when no
  // such folder does.
  static std::optional<std::filesystem::path> SystemEntry(const std::string& fileName);
  // Keeps the user's entry for one job: `link` at `path` while `on`. When the system's entry
  // `systemName` exists, the user's entry is not written and one written before is removed;
  // turned off, the system's entry is then hidden for this user by an entry of its name that
  // says so (Hidden=true), which goes again when the job is turned on or the system's entry is
  // gone. Throws Error when an entry cannot be written or removed.
  static void Keep(const DesktopEntry& link, bool on, const std::filesystem::path& path, const std::string& systemName);
  // The text of the entry that hides the system's `systemName` for this user.
  static std::string HidingText(const std::string& name);
};

}  // namespace Pylonar
