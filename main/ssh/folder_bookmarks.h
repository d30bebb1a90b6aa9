// Folder bookmarks of a saved host: the host's own list in its option bag (it follows the host
// to other devices), else the entry for the host in a settings text of hosts kept on this PC,
// else a default list.
#pragma once

#include <string>
#include <vector>

#include "main/hosts/host.h"

namespace Pylonar::Ssh {

class FolderBookmarks {
 public:
  struct Place {
    std::string Name;
    std::string Path;  // absolute, or starting with the home marker
    bool operator==(const Place&) const = default;
  };

  // The option-bag member that holds a host's list.
  static constexpr const char* OptionKey = "sftpBookmarks";
  // The name of the root folder.
  static constexpr const char* RootName = "/";
  // The names of the default lists (Korean source texts; the panels translate them).
  static const std::vector<std::string>& DefaultNames();
  static std::vector<Place> Defaults(bool windows);

  static std::vector<Place> For(const Hosts::Host& host, const std::string& settingsText);
  static void Store(Hosts::Host& host, const std::vector<Place>& list);
  static std::string StoreIn(const std::string& settingsText, const std::string& hostId, const std::vector<Place>& list);
  static std::vector<Place> Add(const std::vector<Place>& list, const std::string& path, const std::string* name);
  static std::vector<Place> Rename(const std::vector<Place>& list, size_t index, const std::string& name);
  static std::vector<Place> Remove(const std::vector<Place>& list, size_t index);
  static std::string DefaultName(const std::string& path);
};

}  // namespace Pylonar::Ssh
