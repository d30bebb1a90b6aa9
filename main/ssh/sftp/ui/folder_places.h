// The SFTP panel's places: the bookmarks of its host (kept in the host's options when the host
// is saved, else in the settings), shown as a bar of chips under the path with a star for the
// folder shown, and the folders the panel showed lately, which every panel of the host shares
// for this run. The places only ask the panel what it shows and tell it where to go.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <QString>

#include "main/ssh/folder_bookmarks.h"

class QAction;
class QMenu;
class QToolButton;
class QWidget;

namespace Pylonar::Sftp {

class SftpPanel;

class FolderPlaces {
 public:
  // The settings' bookmarks of hosts that are not saved, by host id.
  static constexpr const char* BookmarksKey = "sftpBookmarks";
  static constexpr size_t RecentLimit = 12;
  static constexpr size_t RecentMenuLimit = 8;

  explicit FolderPlaces(SftpPanel& panel);
  FolderPlaces(const FolderPlaces&) = delete;
  FolderPlaces& operator=(const FolderPlaces&) = delete;

  // The bar of bookmark chips with the star first; a child of the panel once it is laid out.
  QWidget* Bar() const { return bar_; }
  QToolButton* Star() const { return star_; }

  std::vector<Ssh::FolderBookmarks::Place> Bookmarks() const;
  void SaveBookmarks(const std::vector<Ssh::FolderBookmarks::Place>& list);
  // The bookmark of `folder` in `list` (the home marker taken as the panel's home), or -1.
  int BookmarkIndex(const std::vector<Ssh::FolderBookmarks::Place>& list, const std::string& folder) const;
  static QString BookmarkLabel(const Ssh::FolderBookmarks::Place& place);
  // Shows the bookmarks and the star of the folder shown now.
  void Render();
  // The star: adds the folder shown, or removes its bookmark.
  void ToggleBookmark();
  // Adds the folder shown under a name the person gives.
  void AddBookmark();
  // The tool row's menu: the bookmarks, their management and the recent folders.
  QMenu* Menu();

  static std::vector<std::string> RecentFolders(const std::string& hostId);
  void RememberFolder(const std::string& folder);

  // An entry of the panel's menus: its glyph, its text and what it does.
  static QAction* MenuEntry(QMenu* menu, const QString& glyph, const QString& text, std::function<void()> action);

 private:
  void RenameBookmark(size_t index);
  QMenu* ItemMenu(size_t index, QWidget* parent);
  QString ShownPath(const std::string& path) const;

  SftpPanel& panel_;
  QWidget* bar_ = nullptr;
  QToolButton* star_ = nullptr;
};

}  // namespace Pylonar::Sftp
