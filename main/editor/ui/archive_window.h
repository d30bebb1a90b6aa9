// The archive window: the entries of a zip archive held in memory, a filter, an entry opened
// in the editor as a read-only document held in memory or, when it is an archive itself, in
// a further archive window, and an entry saved to a file. Read only. UI thread only; the
// archive is read and entries are inflated on workers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "main/editor/archive.h"
#include "main/ssh/sftp/editor_source.h"

class QLabel;
class QLineEdit;
class QListWidget;

namespace Pylonar::Editor {

class ArchiveWindow : public QWidget {
 public:
  // The windows and dialogs a window opens; an empty member is the program's own.
  struct Dialogs {
    // Where an entry opens in the editor (an editor window of its own).
    std::function<void(QWidget* owner, std::unique_ptr<Sftp::EditorSource> source, const std::string& path)> openEditor;
    // Where an entry is saved (the save dialog); none when the person cancelled.
    std::function<std::optional<std::string>(QWidget* owner, const QString& title, const QString& name)> pickSavePath;
    // A dialog shown instead of a window (title, message).
    std::function<void(QWidget* owner, const QString& title, const QString& message)> inform;
  };

  // Loads `path` from `source` in the background and shows the window, or tells why not.
  // `sourceLabel` names the source (the host's title, this computer, a memory source's label).
  static void Open(QWidget* owner, std::shared_ptr<Sftp::EditorSource> source, const QString& sourceLabel,
                   const std::string& path, Dialogs dialogs = {});
  // Shows the window for archive bytes; not a zip archive: the not-an-archive dialog instead.
  static ArchiveWindow* Show(QWidget* owner, const QString& location, const QString& name,
                             std::shared_ptr<const std::string> bytes, Dialogs dialogs = {});
  // The size check of the loader: the failure text when `size` is over the limit.
  static std::optional<std::string> TooLarge(int64_t size);

  // Throws NotAnArchive.
  ArchiveWindow(const QString& location, const QString& name, std::shared_ptr<const std::string> bytes,
                QWidget* owner = nullptr, Dialogs dialogs = {});

  void Rebuild();
  const ArchiveEntry* SelectedEntry() const;
  void OpenSelected();
  void SaveSelected();
  QString StatusText() const;
  QListWidget* List() const { return list_; }
  QLineEdit* FilterBox() const { return filter_; }
  QString Summary() const;

 private:
  // `dialogs` with the program's own in its empty members.
  static Dialogs Filled(Dialogs dialogs);
  void SetStatus(const QString& text);
  Dialogs dialogs_;
  std::shared_ptr<const std::string> bytes_;
  std::shared_ptr<ZipArchive> zip_;
  QString name_, location_;
  QListWidget* list_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* summary_ = nullptr;
};

}  // namespace Pylonar::Editor
