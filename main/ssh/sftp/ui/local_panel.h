// The local file panel: one folder of this computer at a time, the local side of the
// transfer window. Listing, filter, sort, selection, keys, taking drops of remote entries, and
// its actions on entries (opening by kind, the row menu, copies to the clipboard, renames that
// never replace, new folders and the desktop's trash). UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <QPointer>
#include <QWidget>

#include "main/ssh/sftp/ui/pane_choice.h"

class QLineEdit;
class QMenu;
class QScrollArea;
class QHBoxLayout;

namespace Pylonar::UI {
class TextBlock;
}

namespace Pylonar::Sftp {

class SftpPanel;

class LocalPanel : public QWidget {
 public:
  // Where this computer's files open; empty members leave the file unopened.
  struct Openers {
    // The editor window on a local source for the path.
    std::function<void(const std::string& path, QWidget* owner)> editor;
    // Where a zip archive (FileViews' archive kinds) opens (none: the editor).
    std::function<void(const std::string& path, QWidget* owner)> archive;
  };
  struct Item {
    std::string Name, FullPath;
    bool IsFolder = false, IsLink = false, Hidden = false;
    int64_t Size = 0;
    int64_t Modified = 0;  // Unix seconds
  };
  static constexpr const char* ShowHiddenKey = "localShowHidden";
  static constexpr const char* TimePattern = "yyyy-MM-dd HH:mm";

  explicit LocalPanel(QWidget* extra = nullptr, Openers openers = {});

  const std::string& Folder() const { return folder_; }
  // Loads a folder; false (and a message, nothing else changed) when it cannot be read.
  bool Navigate(const std::string& path);
  void Reload() { if (!folder_.empty()) Navigate(folder_); }
  void Up();
  void Render();
  void RefreshMarks();
  void UpdateCounts();
  void ToggleFilter();
  // Runs a key command as a key press would (for tests).
  void RunCommand(int command, Qt::KeyboardModifiers modifiers);
  std::vector<std::string> ShownKeys() const;
  std::vector<Item> Selected() const;
  void AddHeaderControl(QWidget* control);

  // Actions on entries.
  void Open(const Item& item);
  void OpenInEditor(const std::string& path);
  void OpenWithSystem(const std::string& path);
  QMenu* ItemMenu(const Item& item);
  void Copy(const std::string& text);
  void Rename(const Item& item);
  void NewFolder();
  void Delete(const std::vector<Item>& items);
  // A name this system takes for a file: not empty, not "." or "..", no "/" or NUL.
  static bool UsableName(const std::string& name);

  // The dialogs, replaceable for tests.
  std::function<std::optional<QString>(const QString& title, const QString& label, const QString& initial)> Prompt;
  std::function<bool(const QString& title)> AskDelete;

  boost::signals2::signal<void(const std::string&)> PathChanged;
  boost::signals2::signal<void()> Changed;
  boost::signals2::signal<void(const std::vector<std::string>&)> SendRequested;
  boost::signals2::signal<void(QPointer<SftpPanel>)> RemoteDropped;

  Picker& Selection() { return list_.Selection(); }
  const std::vector<Item>& Listing() const { return listing_; }
  const std::vector<std::pair<FileRow*, Item>>& Rows() const { return list_.Rows(); }
  UI::TextBlock* MessageText() const { return message_; }
  QLineEdit* FilterBox() const { return filter_; }
  QLineEdit* PathBox() const { return path_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  Openers openers_;
  void Fail(const QString& prefix, const std::string& what);
  bool RemoteDrag(const QMimeData* data) const;
  // The choice's glue to the filter box, the keys and the count line.
  void AttachChoice();

  std::string folder_;
  std::vector<Item> listing_;
  // Local names are told apart by case only as the file system does: not at all here.
  PaneChoice<Item> list_{false, [](const Item& it) { return it.FullPath; },
                         [](const Item& it) { return it.IsFolder ? int64_t(0) : it.Size; }};
  QHBoxLayout* header_ = nullptr;
  QLineEdit* path_ = nullptr;
  QLineEdit* filter_ = nullptr;
  ListBar* listBar_ = nullptr;
  UI::TextBlock* message_ = nullptr;
  UI::TextBlock* count_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  boost::signals2::scoped_connection sortConn_;
};

}  // namespace Pylonar::Sftp
