// The transfer runs of an SFTP panel: uploads of local files and folders, downloads into the
// transfer window's local folder or to a place picked in the save dialog. Each run is one
// batch of the shared transfer queue, started through the panel's TransferGroup, with a stop
// action (the run's Stopper), a repeat action and exactly one Finish. Runs work on threads of
// their own with the panel's client; they keep what they share with the panel alive and post
// every status, failure and reload to the UI thread, where a panel that has gone drops them.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <QPointer>

#include "main/ssh/sftp/transfer.h"
#include "main/ssh/sftp/transfer_group.h"
#include "main/ssh/sftp/transfer_steps.h"
#include "main/ssh/sftp/ui/sftp_panel.h"

namespace Pylonar::Sftp {

class PanelRuns : public std::enable_shared_from_this<PanelRuns> {
 public:
  // The peer text of every batch of the panels (not translated).
  static constexpr const char* Peer = "SFTP";
  // Entries of the snapshot of a remote folder, by name (ordinal, case-sensitive).
  using Snapshot = std::map<std::string, SftpPanel::There>;

  // A panel whose upload, download and properties entries run here (on top of `ops`); for
  // tests, the program's panels come from PanelActions::NewPanel.
  static std::pair<SftpPanel*, std::shared_ptr<PanelRuns>> NewPanel(IFileHost* host,
                                                                   const std::optional<QString>& title = std::nullopt,
                                                                   SftpPanel::Operations ops = {});
  // The neighbours of a panel; call Bind once the panel exists.
  SftpPanel::Operations Neighbours(SftpPanel::Operations ops);
  void Bind(SftpPanel* panel);

  std::shared_future<void> UploadPaths(const std::string& folder, const std::vector<std::string>& paths);
  void PickUpload();
  // Nothing when there is no local folder or no entry.
  std::optional<std::shared_future<void>> DownloadToLocal(const std::vector<Entry>& entries);
  void Download(const Entry& entry);
  std::shared_future<void> DownloadAs(const Entry& entry, const std::string& localPath);
  // Downloads `entry` into `localPath` on the calling worker as a batch of the transfer list of
  // its own, whose repeat action runs `repeat`; throws what ended it (the batch shows it too).
  void DownloadCopy(const Entry& entry, const std::string& localPath, std::function<void()> repeat);
  void ShowProperties(const Entry& entry);

  TransferGroup& Group() { return group_; }
  // Raised on the UI thread after downloads landed in the local folder.
  boost::signals2::signal<void()> DownloadsLanded;
  // Makes the clash question of a run (tests give scripted answers).
  std::function<ClashRule::Asker(bool upload)> MakeAsker;

  // For the panel's other workers: its client (connects when needed; never on the UI thread),
  // a thread of its own, a job for the panel on the UI thread.
  std::shared_ptr<SftpClient> Client();
  std::shared_future<void> Spawn(std::function<void()> work);
  void Post(std::function<void(SftpPanel&)> fn);
  QPointer<SftpPanel> Panel() const { return panel_; }
  Hosts::Host SavedHost() const;
  // Reloads the panel's listing, then shows the text.
  void ReloadThen(const std::string& text);
  // Reloads the panel's listing, then runs `then` on the panel.
  void ReloadThen(std::function<void(SftpPanel&)> then);
  // Posts the failure to the panel's status line and its loss check.
  void PostFailure(const std::string& prefix, std::exception_ptr error);

  // The origin text of a downloaded entry's mark.
  std::string Origin(const Entry& entry) const;
  static std::string TrimTrailingSlashes(std::string path);
  static Snapshot RemoteEntries(SftpClient& client, const std::string& folder);

 private:
  struct Run;
  std::shared_ptr<Run> NewRun(bool upload);
  void UploadWork(Run& run, const std::string& folder, const std::vector<std::string>& paths);
  bool UploadFile(Run& run, SftpClient& client, const std::string& local, const std::string& folder,
                  const std::string& name, Snapshot& snapshot, const std::string& relative);
  int UploadFolder(Run& run, SftpClient& client, const std::string& local, const std::string& remote,
                   const std::string& relative, bool exists);
  void DownloadWork(Run& run, const std::vector<Entry>& entries, const std::string& folder);
  bool DownloadFile(Run& run, SftpClient& client, const Entry& entry, std::filesystem::path path,
                    const std::string& relative);
  void DownloadAsWork(Run& run, const Entry& entry, const std::string& localPath);
  // The download of one entry as the batch of `run`; the batch is finished only when it worked.
  void FetchOne(Run& run, const Entry& entry, const std::string& localPath, const std::string& place,
                std::function<void()> repeat);
  void Start(Run& run, const TransferSteps::FileList& files, std::function<void()> repeat);
  Progress StatusProgress(Run& run, const std::string& name, const std::string& relative, int64_t size);
  void Status(const std::string& text);
  // Finishes the batch; the status text of the end.
  std::string End(Run& run, const std::string& place);
  void Fail(Run& run, std::exception_ptr error, const std::string& place);
  void Landed();

  QPointer<SftpPanel> panel_;
  std::shared_ptr<SftpPanel::Core> core_;
  Hosts::Host host_;
  TransferGroup group_;
};

}  // namespace Pylonar::Sftp
