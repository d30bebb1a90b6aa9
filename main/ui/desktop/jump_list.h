// The program's launcher entry with its actions: the favourite and recent saved hosts and two
// tasks, each starting the program with arguments. On this desktop that is the application's
// desktop entry ($XDG_DATA_HOME/applications/pylonar.desktop) with one Desktop Action per item,
// which launchers and docks show on the program's icon. The entry is replaced atomically, so a
// launcher never reads half of it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::Hosts {
class Host;
}

namespace Pylonar::UI {

class JumpList {
 public:
  static constexpr size_t MaxFavourites = 6;
  static constexpr size_t MaxRecent = 5;

  struct Item {
    std::string Title;
    std::vector<std::string> Arguments;
    std::string Description;
    std::optional<std::string> Category;  // none: a task
    bool operator==(const Item&) const = default;
  };

  // The installed package's own entry (app.pylonar.Pylonar.desktop) in the system's data
  // folders ($XDG_DATA_DIRS); none for a program the package did not install.
  static constexpr const char* SystemEntryName = "app.pylonar.Pylonar.desktop";
  static std::optional<std::filesystem::path> SystemEntry();

  // The entry's path.
  static std::filesystem::path EntryPath();
  // Replaces the entry's actions with `items` (grouped by category in order of first
  // appearance, tasks last). Throws when the entry cannot be written; the old one then stays.
  // While the system's entry exists the menu has the program already: nothing is written, and
  // an entry written before (by a run before the package) is removed, so that the menu never
  // shows a second "Pylonar" nor keeps one after the package is purged.
  static void Apply(const std::vector<Item>& items, const std::filesystem::path& program);
  // What the main window hands to Apply for the saved hosts: favourites by title (at most 6),
  // then the other used hosts, newest first (at most 5), then the quick-open and new-host
  // tasks. A host whose identifier is not a GUID is left out (it would become a command line).
  static std::vector<Item> ItemsFor(const std::vector<Hosts::Host>& hosts);
  // The entry's text for `items` (what Apply writes).
  static std::string EntryText(const std::vector<Item>& items, const std::filesystem::path& program);
};

}  // namespace Pylonar::UI
