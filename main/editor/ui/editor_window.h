// The editor window: one document of an editor source in the editor page (Qt WebEngine with
// QWebChannel), its header, status line and status bar, loading on a worker, saving back
// with the encoding question, the conflict question, one backup and the terminal route for a
// refused write, and the guard against closing unsaved changes. UI thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <QWidget>

#include "main/editor/document.h"
#include "main/sftp/editor_source.h"

class QLabel;
class QToolButton;
class QPushButton;
class QWebEngineView;

namespace Pylonar::Ssh {
class PageHost;
}

namespace Pylonar::Editor {

// Where the document came from beside its source: the file host of an SftpSource, and
// whether that host is the terminal the window was opened from (then a refused write can
// be finished there with `focusTerminal` giving it the keyboard).
struct EditorOrigin {
  std::shared_ptr<Sftp::IFileHost> Host;
  bool IsTerminal = false;
  std::function<void()> FocusTerminal;
};


class EditorWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* PageHost = "editor";
  // Registers the page scheme; call once before the QApplication is created (shared with the
  // terminal page, which registers the same scheme).
  static void RegisterScheme();

  using Origin = EditorOrigin;
  EditorWindow(std::unique_ptr<Sftp::EditorSource> source, std::string path, Origin origin = {},
               QWidget* parent = nullptr);
  ~EditorWindow() override;

  void Load(bool first);
  void RequestSave(bool closeAfter);
  void ReopenWithEncoding(int codePage);

  // The settings of saving (both on by default).
  static constexpr const char* BackupKey = "editorBackup";
  static constexpr const char* ReviewKey = "editorReview";

  // State, for the window's neighbours and tests.
  bool PageReady() const { return pageReady_; }
  bool Loaded() const { return loaded_; }
  bool Dirty() const { return dirty_; }
  bool Large() const { return large_; }
  bool ReadOnly() const { return readOnly_; }
  bool HasBom() const { return hasBom_; }
  bool Crlf() const { return crlf_; }
  int CodePage() const { return codePage_; }
  const std::string& Language() const { return lang_; }
  QString StatusText() const;
  bool StatusIsError() const { return statusError_; }
  QString HeaderName() const;

  // Runs a script in the page; `done` gets the result (empty when there is no page).
  void RunScript(const QString& script, std::function<void(const QVariant&)> done = {});
  // The page's text for the id-keyed request (the window side of the bridge).
  void RequestText(std::function<void(const std::string&)> done);

  // The questions, replaceable so that tests answer them.
  std::function<ConflictAnswer()> AskConflict;
  std::function<int()> AskClose;  // 0 cancel, 1 discard, 2 save
  std::function<bool(const QString& title, const QString& message, const QString& confirm, bool danger)> Ask;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  struct Shared {
    std::unique_ptr<Sftp::EditorSource> Source;
    std::mutex Lock;  // one operation on the source at a time
  };
  void BuildUi();
  void InitPage();
  void OnPageMessage(const QString& json);
  void Apply(int seq, bool first, const Editor::Loaded& r);
  void PushText(const std::string& text, bool clean);
  void Save(bool closeAfter);
  void Saved(const SaveResult& r, const std::string& bytes, bool closeAfter);
  void SaveFailed(const std::string& message, bool denied, const std::string& bytes);
  void OfferElevatedSave(const std::string& bytes);
  void CompareWithDisk();
  void SetStatus(const QString& text, bool error);
  void UpdateTitle();
  void RefreshStatusBar();
  void OpenPage(const std::string& optionsJson);
  std::string NewId(const char* prefix);
  // Runs `work` on a worker with the source locked; `done` on the UI thread while the window lives.
  template <class R>
  void OnWorker(std::function<R(Sftp::EditorSource&)> work, std::function<void(R)> done,
                std::function<void(const std::exception&)> failed);

  std::shared_ptr<Shared> shared_;
  std::string path_;
  Origin origin_;
  QString label_;
  bool isSftp_ = false, isMemory_ = false;

  std::string loadedBytes_;
  int codePage_ = 65001;
  std::string lang_ = PlainLang;
  int64_t loadedMs_ = 0;
  bool large_ = false, readOnly_ = false, loaded_ = false, hasBom_ = false, crlf_ = false;
  bool dirty_ = false, pageReady_ = false, pageOpened_ = false, initStarted_ = false;
  bool wrap_ = false, backupDone_ = false, closeConfirmed_ = false, statusError_ = false;
  int loadSeq_ = 0;
  uint64_t idCounter_ = 0;
  std::map<std::string, std::function<void(const std::string&)>> pending_;

  std::unique_ptr<Ssh::PageHost> host_;
  QWebEngineView* web_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* where_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* save_ = nullptr;
  QToolButton* encoding_ = nullptr;
  QToolButton* lineEnds_ = nullptr;
  QToolButton* language_ = nullptr;
};

}  // namespace Pylonar::Editor
