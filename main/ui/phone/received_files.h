// The received tab of the phone files window's side pane: the download folder of this PC, its
// files newest first with picture thumbnails and its sub-folders with their counts; selection,
// opening, renaming, deleting to the trash, the clean-up of old files and dragging files onto
// the phone list. A watcher keeps the tab current. The window hands it the rows of its side
// list and what the phone side does (sending files and folders, the status line).
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "main/kit/tone.h"
#include "main/kit/ui_timer.h"

class QFileSystemWatcher;

namespace Pylonar::UI {

class ReceivedFiles {
 public:
  static constexpr int ReceivedRefreshMs = 400;
  static constexpr size_t MaxReceivedFiles = 200;
  static constexpr size_t MaxFolderWalk = 10'000;
  static constexpr int64_t MaxThumbnailBytes = 30'000'000;
  static constexpr int ThumbnailWidth = 52;
  static constexpr int DragDistance = 6;
  static constexpr int64_t OldFileMs = 30LL * 24 * 3'600'000;
  // The private drag format of received files: local paths, one a line.
  static constexpr const char* ReceivedPathsFormat = "application/x-pylonar-received-paths";

  struct Host {
    // The window: menus, dialogs and drags belong to it.
    QWidget* owner = nullptr;
    // Adds a row to the side list (glyph, tone, title, selected, enabled, click, subtitle,
    // thumbnail), and any other widget.
    std::function<QWidget*(const QString&, Tone, const QString&, bool, bool, std::function<void()>, const QString&,
                           QWidget*)>
        row;
    std::function<void(QWidget*)> add;
    // Renders the side pane again.
    std::function<void()> render;
    // A phone operation runs; a phone folder is shown; the received tab is shown.
    std::function<bool()> busy, hasFolder, shown;
    // Sends local files, or a folder tree, into the shown phone folder.
    std::function<void(const std::vector<std::string>&)> upload;
    std::function<void(const std::string&)> uploadFolder;
    std::function<void(const QString&)> status;
    // Marks the received tab while another one is shown.
    std::function<void()> mark;
    // The program's file actions (see PhoneFilesWindow::Services).
    std::function<bool(const std::string&)> openFile;
    std::function<void(const std::string&)> showInFolder, openFolder;
    std::function<std::optional<std::string>(const std::string&)> recycle;
  };

  explicit ReceivedFiles(Host host);
  ~ReceivedFiles();
  ReceivedFiles(const ReceivedFiles&) = delete;
  ReceivedFiles& operator=(const ReceivedFiles&) = delete;

  // Adds the tab's rows to the side list (cleared before by the window, with ClearRows).
  void Render();
  void ClearRows();
  void Clean();
  void Delete(const std::vector<std::string>& items, const QString& confirmation);
  void Rename(const std::string& path);
  // Starts watching the download folder and the folders below it.
  void Watch();
  // Called by the watcher: an item appeared (true) or went away.
  void Changed(bool added);
  // The folder the tab shows.
  std::string Root() const;

  // A test seam: the row of a listed item, read by the tests.
  QWidget* Row(const std::string& path) const;
  const std::vector<std::string>& Selection() const { return selection_; }
  std::string SubPath() const { return subPath_; }
  // Whether the watcher has reported the local item.
  bool WatcherSaw(const std::string& path) const;

  // Regular files below a folder (links are not followed), at most `cap`.
  static std::vector<std::filesystem::path> FilesBelow(const std::filesystem::path& folder, size_t cap);
  // Whether a received file gets a thumbnail (a picture of at most MaxThumbnailBytes).
  static bool ThumbnailWanted(const std::string& name, int64_t size);
  // What a drag of `file` carries: the selection when the file is among two or more chosen.
  static std::string DragText(const std::vector<std::string>& selection, const std::string& file);

 private:
  QWidget* AddRow(const QString& glyph, Tone tone, const QString& title, bool selected, bool enabled,
                  std::function<void()> click, const QString& subtitle = {}, QWidget* thumbnail = nullptr);
  void StartDrag(const std::string& file);
  QWidget* Thumbnail(const std::string& path, int64_t writeTicks);
  void FileMenu(const std::string& path, const QPoint& at);
  void FolderMenu(const std::string& path, int count, const QPoint& at);

  Host h_;
  std::string subPath_;
  std::vector<std::string> selection_;
  std::map<std::string, QPointer<QWidget>> rows_;
  QFileSystemWatcher* watcher_ = nullptr;
  std::map<std::string, std::set<std::string>> watchedNames_;
  UiTimer refreshTimer_;
  std::optional<QPoint> pressAt_;
  bool dragging_ = false, refreshPending_ = false;
};

}  // namespace Pylonar::UI
