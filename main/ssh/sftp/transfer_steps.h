// The steps of the file panels' transfer runs that need no window: walking local folders,
// the local file an upload reads, collecting a remote download with its limit, the guard that
// keeps download targets inside the chosen folder, free names, the download mark, adding up
// a remote folder and the permission bits an applied mode keeps.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/ssh/sftp/sftp_client.h"
#include "platform/unique_fd.h"

namespace Pylonar::Sftp {

// A local file read for an upload; a stop makes the next read fail.
class LocalInStream : public InStream, public Disposable {
 public:
  // Throws std::system_error when the file cannot be opened.
  explicit LocalInStream(const std::filesystem::path& path);
  ~LocalInStream() override;
  size_t Read(char* out, size_t n) override;
  bool CanSeek() const override { return true; }
  uint64_t Position() const override { return pos_; }
  void Seek(uint64_t position) override;
  void Dispose() override { stopped_ = true; }
  int64_t Length() const { return length_; }
  int64_t ModifiedMs() const { return modifiedMs_; }
  static constexpr size_t BufferSize = 4096;

 private:
  Sys::UniqueFd fd_;
  uint64_t pos_ = 0;
  int64_t length_ = 0;
  int64_t modifiedMs_ = 0;
  std::atomic<bool> stopped_{false};
  std::string buffer_;
  size_t bufPos_ = 0;
};

class TransferSteps {
 public:
  using FileList = std::vector<std::pair<std::string, int64_t>>;
  using RemoteList = std::vector<std::pair<std::string, Entry>>;

  static constexpr size_t DownloadLimit = 20000;
  static constexpr int64_t FolderSizeLimit = 100000;
  // The walks of remote folders go no deeper than this many levels below where they start,
  // and into no folder whose remote path is longer than a path can be here: a server that
  // shows a folder inside itself ends there.
  static constexpr int WalkDepthLimit = 256;
  static constexpr size_t WalkPathLimit = 4095;
  // The longest file name a local file system takes.
  static constexpr size_t LocalNameLimit = 255;
  // Newer means more than this much newer.
  static constexpr int64_t NewerMarginMs = 2000;
  static constexpr int FreeNameLimit = 9999;
  // The extended attribute that names where a downloaded file came from.
  static constexpr const char* OriginAttribute = "user.xdg.origin.url";

  // Adds (relative name, length) for a file and every file below a folder, in the order the
  // file system gives them; a walk that fails keeps what it collected.
  static void ListLocal(const std::filesystem::path& path, const std::string& relative, FileList& list);

  // Whether a remote name can be a local file name here: not empty, not "." or "..", not
  // longer than LocalNameLimit bytes, and without "/" or NUL.
  static bool UsableLocalName(const std::string& name);
  // The local target of a relative download name, or nothing when it would leave `folder`.
  static std::optional<std::filesystem::path> DownloadTarget(const std::filesystem::path& folder,
                                                             const std::string& relative);
  // Collects the files of a download, depth first in the order the server lists them:
  // folders are walked (links to folders are not), links to files are resolved. Throws
  // std::runtime_error with a translated text that names where the walk stopped once more
  // than `limit` files are held (counted over `list`, which may hold files of other entries)
  // or a folder lies deeper than the walk goes.
  static void CollectRemote(SftpClient& client, const Entry& entry, const std::string& relative, RemoteList& list,
                            size_t limit = DownloadLimit);

  // `name` itself, or "stem (n).ext" with the first n that `isFree` accepts.
  static std::string FreeName(const std::string& name, const std::function<bool(const std::string&)>& isFree);

  // Records where a downloaded file came from; failures are logged.
  static void MarkDownloaded(const std::filesystem::path& path, const std::string& origin);

  struct FolderTotal {
    int64_t Bytes = 0;
    int64_t Files = 0;
    int64_t Folders = 0;
    bool Limited = false;
  };
  // Adds up the regular files below a remote folder; links are neither followed nor counted.
  // Past `limit` entries, or at a folder deeper than the walk goes, it stops with `Limited`.
  static FolderTotal FolderSize(SftpClient& client, const std::string& path, int64_t limit = FolderSizeLimit);

  // The mode to send when the nine permission bits `chosen` are applied to an entry of mode
  // `current`: its set-user-id, set-group-id and sticky bits are kept.
  static uint32_t AppliedMode(uint32_t current, uint32_t chosen);
};

}  // namespace Pylonar::Sftp
