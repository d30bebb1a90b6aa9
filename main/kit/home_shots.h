// The last screenshot of each saved host, shown on its home card. One PNG per host in the
// data folder's snapshot folder; the feature follows the `homeSnapshots` setting (default on).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <QImage>

namespace Pylonar::UI {

class HomeShots {
 public:
  static constexpr const char* SettingKey = "homeSnapshots";
  static constexpr const char* FolderName = "snapshots";

  static bool Enabled();
  // Switching the feature off deletes every stored picture.
  static void SetEnabled(bool on);
  // Stores the picture (atomically). `closing` is set when the shot is taken as the tab
  // closes. False when the feature is off, the id is not a host id or the write failed.
  static bool Save(const std::string& hostId, const QImage& frame, bool closing = false);
  static std::optional<QImage> Load(const std::string& hostId);
  static bool Has(const std::string& hostId);
  static void Delete(const std::string& hostId);
  static void DeleteAll();
  static std::filesystem::path Folder();
  // The file of a host, none for an id that could name something outside the folder.
  static std::optional<std::filesystem::path> FileOf(const std::string& hostId);
};

}  // namespace Pylonar::UI
