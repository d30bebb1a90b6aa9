// The SFTP panel's file actions besides transfers: opening a file in the editor, opening it
// with the desktop's default program through a watched local copy that is uploaded again
// when it is saved, deleting, renaming, new folders, the terminal helpers and closing. Every
// SFTP request runs on a worker with the panel's client (never on the UI thread, where the
// password and host-key questions are answered); results are posted back to the panel.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/sftp/ui/sftp_runs.h"

class QWidget;

namespace Pylonar::Sftp {

class PanelActions : public std::enable_shared_from_this<PanelActions> {
 public:
  // Above this size a file is downloaded through the save dialog instead (equal still opens).
  static constexpr uint64_t OpenLimit = 209715200;
  static constexpr int64_t QuietMs = 1500;
  static constexpr int64_t SettleStepMs = 500;
  static constexpr int SettleAttempts = 60;
  // The prefix of the private folders of the copies (made 0700 in the temporary folder).
  static constexpr const char* CopyFolderPrefix = "pylonar-open-";
  static constexpr const char* LineEnd = "\n";

  // Where the panel's remote files open; owner is the transfer window that holds the panel,
  // else none. An empty editor leaves a file unopened with a message.
  struct Openers {
    // The editor window on an SFTP source over the host for the remote path.
    std::function<void(std::shared_ptr<IFileHost> host, const std::string& path, QWidget* owner)> editor;
    // Where a zip archive (FileViews' archive kinds) opens instead of the editor.
    std::function<void(std::shared_ptr<IFileHost> host, const std::string& path, QWidget* owner)> archive;
  };

  // A panel with every file action and transfer of this folder.
  struct Made {
    SftpPanel* Panel = nullptr;
    std::shared_ptr<PanelRuns> Runs;
    std::shared_ptr<PanelActions> Actions;
  };
  static Made NewPanel(std::shared_ptr<IFileHost> host, const Openers& openers,
                       const std::optional<QString>& title = std::nullopt, SftpPanel::Operations ops = {});

  PanelActions(std::shared_ptr<PanelRuns> runs, Openers openers)
      : runs_(std::move(runs)), openers_(std::move(openers)) {}
  ~PanelActions();
  SftpPanel::Operations Neighbours(SftpPanel::Operations ops);
  // The actions keep the host while they live (editor and tail windows share it).
  void Bind(SftpPanel* panel, std::shared_ptr<IFileHost> host);

  void OpenInEditor(const Entry& entry);
  void TailView(const Entry& entry);
  void OpenWithSystem(const Entry& entry);
  void Delete(const std::vector<Entry>& entries);
  void Rename(const Entry& entry);
  void NewFolder();
  std::optional<std::string> QuotePath(const std::string& path);
  void SendLine(const std::string& text);
  // Stops the running batches and the watched copies (their folders are removed).
  void Closing();

  // The answers of the dialogs, replaceable for tests.
  std::function<bool(QWidget* owner, const QString& title, const QString& message, const QString& confirm)> AskDelete;
  std::function<std::optional<QString>(QWidget* owner, const QString& title, const QString& label,
                                       const QString& initial, const QString& ok)>
      Prompt;
  std::function<bool(QWidget* owner, const std::string& name)> AskRisky;
  // Starts a local copy with the desktop's program for its type (SystemOpen::File).
  std::function<bool(const std::string& path)> OpenFile;

  // Removes a remote folder with everything in it; links are removed, never followed.
  static void DeleteTree(SftpClient& client, const std::string& path);
  // A name the person typed for an entry: not empty, not "." or "..", no "/" or NUL.
  static bool UsableRemoteName(const std::string& name);

  struct Watched;
  size_t WatchedCount() const { return watched_.size(); }
  // The uploads the watched copies made so far (for tests and the log).
  int Uploads() const { return uploads_; }

 private:
  void Watch(const std::string& folder, const std::string& file, const Entry& entry, const Attributes& remote);
  // Asks (AskRisky, else a question) whether a file that may run as a program is opened.
  bool ConfirmRisky(const std::string& name);
  void Changed(const std::shared_ptr<Watched>& w);
  void Attempt(const std::shared_ptr<Watched>& w);
  void Upload(const std::shared_ptr<Watched>& w, int64_t length, int64_t modifiedNs);
  QWidget* Owner() const;

  std::shared_ptr<PanelRuns> runs_;
  Openers openers_;
  QPointer<SftpPanel> panel_;
  std::shared_ptr<IFileHost> host_;
  std::list<std::shared_ptr<Watched>> watched_;
  int uploads_ = 0;
};

}  // namespace Pylonar::Sftp
