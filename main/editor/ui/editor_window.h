// The editor window: one document of an editor source in the editor page (the pages module's web
// view), its header, status line and status bar, loading on a worker, saving back
// with the encoding question, the conflict question, one backup and the terminal route for a
// refused write, and the guard against closing unsaved changes. UI thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "main/editor/document.h"
#include "main/ssh/sftp/editor_source.h"

class QLabel;
class QToolButton;
class QPushButton;

namespace Pylonar::Ssh {
class PageHost;
}

namespace Pylonar::UI {
class Modal;
}

namespace Pylonar::Editor {

class EditorCompare;
class EditorFind;
class EditorTools;

// Where the document came from beside its source: the file host of an SftpSource, and
// whether that host is the terminal the window was opened from (then a refused write can
// be finished there with `focusTerminal` giving it the keyboard).
struct EditorOrigin {
  std::shared_ptr<Sftp::IFileHost> Host;
  bool IsTerminal = false;
  std::function<void()> FocusTerminal;
};

// What the window holds of its file as it was last read: its bytes and time, and the form the
// next save writes (code page, byte-order mark, line ends) with the page's language.
struct EditorFile {
  std::string Bytes;
  int64_t ModifiedMs = 0;
  int CodePage = 65001;
  std::string Lang = PlainLang;
  bool Loaded = false, Large = false, ReadOnly = false, HasBom = false, Crlf = false;
  // A class file, and whether it shows as decompiled source.
  bool IsClass = false, Rendered = false;
};

class EditorWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* PageHost = "editor";
  // Page languages and their labels, in the language menu's order.
  static const std::vector<std::pair<const char*, const char*>>& LanguageTable();

  using Origin = EditorOrigin;
  EditorWindow(std::unique_ptr<Sftp::EditorSource> source, std::string path, Origin origin = {},
               QWidget* parent = nullptr);
  ~EditorWindow() override;

  void Load(bool first);
  void RequestSave(bool closeAfter);
  void ReopenWithEncoding(int codePage);

  // Compare: the second text beside the document, differences carried over from the right.
  EditorCompare& Compare() { return *compare_; }
  // The page's text by one of its methods ("cleanText": as last saved).
  void FetchPageText(const std::string& method, std::function<void(const std::string&)> done);
  // Find and go to line.
  EditorFind& Find() { return *find_; }
  // The tools, settings and language menus, and the commands suggested after a save.
  EditorTools& Tools() { return *tools_; }
  // The review before saving.
  void Preview();
  void Reload();
  void ToggleRaw();
  bool Wrap() const { return wrap_; }
  // Another language of the page's highlighting (one of LanguageTable's).
  void SetLanguage(const std::string& lang);

  // The settings of saving (both on by default).
  static constexpr const char* BackupKey = "editorBackup";
  static constexpr const char* ReviewKey = "editorReview";

  // State, for the window's neighbours and tests.
  bool PageReady() const { return pageReady_; }
  // The file as it was last read, in the form the next save writes.
  const EditorFile& File() const { return file_; }
  bool Dirty() const { return dirty_; }
  QString StatusText() const;
  bool StatusIsError() const { return statusError_; }
  QString HeaderName() const;

  // Runs a script in the page; `done` gets the result (empty when there is no page).
  void RunScript(const QString& script, std::function<void(const QVariant&)> done = {});
  // The page's text for the id-keyed request (the window side of the bridge).
  void RequestText(std::function<void(const std::string&)> done);
  // Puts `text` in the page (`clean`: as the saved text).
  void PushText(const std::string& text, bool clean);
  // Asks the person (Ask answers in tests).
  bool AskUser(const QString& title, const QString& message, const QString& confirm, bool danger);

  // What the window's parts (the comparison) use of it.
  bool IsSftp() const { return isSftp_; }
  bool IsMemory() const { return isMemory_; }
  const std::string& Path() const { return path_; }
  // A new id for a page request.
  std::string NewId(const char* prefix);
  // Shows one of the window's dialogs (OnDialog sees it first); the dialog's answer.
  std::optional<bool> ShowDialog(UI::Modal* m);
  // Runs `work` on a worker with the source locked; `done` on the UI thread while the window lives.
  template <class R>
  void OnWorker(std::function<R(Sftp::EditorSource&)> work, std::function<void(R)> done,
                std::function<void(const std::exception&)> failed);

  // The questions, replaceable so that tests answer them.
  std::function<ConflictAnswer()> AskConflict;
  std::function<int()> AskClose;  // 0 cancel, 1 discard, 2 save
  std::function<bool(const QString& title, const QString& message, const QString& confirm, bool danger)> Ask;
  // Called with every dialog of the window just before it shows (tests answer them).
  std::function<void(UI::Modal*)> OnDialog;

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
  void Save(bool closeAfter);
  void Saved(const SaveResult& r, const std::string& bytes, bool closeAfter);
  void SaveFailed(const std::string& message, bool denied, const std::string& bytes);
  void OfferElevatedSave(const std::string& bytes);
  void CompareWithDisk();

 public:
  void SetStatus(const QString& text, bool error);
  void RunPage(const QString& call) { RunScript("PylonarEditor." + call); }
 private:
  void UpdateTitle();
  void RefreshStatusBar();
  void OpenPage(const std::string& optionsJson);

  std::shared_ptr<Shared> shared_;
  std::string path_;
  Origin origin_;
  QString label_;
  bool isSftp_ = false, isMemory_ = false;

  EditorFile file_;
  bool dirty_ = false, pageReady_ = false, pageOpened_ = false, initStarted_ = false;
  bool wrap_ = false, backupDone_ = false, closeConfirmed_ = false, statusError_ = false;
  bool raw_ = false;
  int loadSeq_ = 0;
  uint64_t idCounter_ = 0;
  std::map<std::string, std::function<void(const std::string&)>> pending_;

  std::unique_ptr<Ssh::PageHost> host_;
  std::unique_ptr<EditorCompare> compare_;
  std::unique_ptr<EditorFind> find_;
  std::unique_ptr<EditorTools> tools_;
  QWidget* web_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* where_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* save_ = nullptr;
  QToolButton* encoding_ = nullptr;
  QToolButton* lineEnds_ = nullptr;
  QToolButton* language_ = nullptr;
  QToolButton* wrapButton_ = nullptr;
};

}  // namespace Pylonar::Editor
