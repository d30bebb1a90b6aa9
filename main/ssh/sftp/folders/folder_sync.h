// Synchronisation after a folder comparison: copies exactly the files the person ticked to
// the same relative path on the other side, as one batch of the transfer queue with a stop
// action. Nothing is asked during a run; what it replaces is only what the comparison showed.
//
// Nothing is lost: a target that changed since the comparison (a file that appeared, or one
// whose size or time is no longer what was shown) is left alone and reported, a download
// never leaves the chosen local folder, and every file is written through a side file by the
// shared writers. A run never deletes anything.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/ssh/sftp/folders/folder_compare.h"
#include "main/ssh/sftp/sftp_client.h"
#include "main/ssh/sftp/transfer_group.h"

namespace Pylonar::Sftp {

class FolderSync {
 public:
  // The queue's label of the batches (not translated).
  static constexpr const char* Peer = "SFTP";

  struct UploadItem {
    std::string Path;  // relative, "/" between folders
    FolderCompare::LocalFile Local;
    std::optional<Entry> Seen;  // the remote file the comparison showed, if any
  };
  struct DownloadItem {
    std::string Path;
    Entry Remote;
    std::optional<FolderCompare::LocalFile> Seen;  // the local file the comparison showed, if any
  };

  // What a run works with; the callbacks run on the run's thread.
  struct Context {
    // The remote pane's connected client (connects when needed).
    std::function<std::shared_ptr<SftpClient>()> Client;
    TransferGroup* Group = nullptr;
    std::string Title;   // the saved host's title
    std::string HostId;  // the saved host's id
    // The person's text of a failure.
    std::function<std::string(const std::exception&)> FailureText;
    // After each file landed (the window ignores it; tests stop a run between files here).
    std::function<void(const std::string& relative)> Landed;
  };

  enum class End { Done, Stopped, Failed };
  struct Outcome {
    End How = End::Done;
    int Copied = 0;
    // Left alone because the target changed since the comparison.
    std::vector<std::string> Changed;
    // Downloads whose target would leave the local folder.
    std::vector<std::string> Outside;
    std::exception_ptr Error;
    std::string ErrorText;
    // Remote folders asked about (each at most once per run).
    int FoldersChecked = 0;
    bool Skipped() const { return !Changed.empty() || !Outside.empty(); }
  };

  static Outcome UploadItems(const Context& context, const std::string& remoteFolder,
                             const std::vector<UploadItem>& items);
  static Outcome DownloadItems(const Context& context, const std::string& localFolder,
                               const std::vector<DownloadItem>& items);

  // The status text of a run's end (translated).
  static std::string EndText(bool upload, const Outcome& outcome);
};

}  // namespace Pylonar::Sftp
