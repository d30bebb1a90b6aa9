// Files a server copied, on the local clipboard: the server's file list (a 32-bit count and
// 592-byte descriptors) becomes a virtual-file set whose contents are read range by range
// from the server only when someone pastes; reading shows one incoming transfer batch per
// set. The desktop side is the virtual-file materialiser; RemoteClipboard hands it the sets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/activity/transfers.h"
#include "main/virtual_files/virtual_files.h"

namespace Pylonar::Rdp {

// Where a set's contents come from: one surface's session (read anew for every request).
class IRemoteFileSource {
 public:
  virtual ~IRemoteFileSource() = default;
  // The file's size from the server (blocking); negative when unknown or without a session.
  virtual int64_t FileSize(int32_t index) = 0;
  // A range of the file (blocking up to the library's wait); negative without a session or
  // when the server did not answer.
  virtual int32_t FileRead(int32_t index, uint64_t offset, int32_t count, uint8_t* buffer) = 0;
  virtual std::string Title() const = 0;
};

struct RemoteFile {
  std::u16string Name;  // as the server sent it, '\' between folders
  bool IsDirectory = false;
  int64_t Size = -1;
  bool operator==(const RemoteFile&) const = default;
};

class RemoteFileSet;

class RemoteStream final : public VirtualFiles::IStream {
 public:
  static constexpr int64_t ChunkBytes = 1 << 20;
  RemoteStream(std::shared_ptr<RemoteFileSet> owner, int32_t index);
  int64_t Length() override;
  int64_t Read(uint8_t* destination, int64_t n) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Position() const { return position_; }

 private:
  std::shared_ptr<RemoteFileSet> owner_;
  int32_t index_;
  int64_t position_ = 0;
  int64_t length_;
};

class RemoteFileSet final : public VirtualFiles::ISet, public std::enable_shared_from_this<RemoteFileSet> {
 public:
  static constexpr size_t DescriptorBytes = 592;

  RemoteFileSet(std::vector<uint8_t> bytes, std::shared_ptr<IRemoteFileSource> source);
  static std::vector<RemoteFile> Parse(const std::vector<uint8_t>& bytes);

  size_t Count() const override { return files_.size(); }
  VirtualFiles::Entry At(size_t index) const override;
  std::unique_ptr<VirtualFiles::IStream> Open(size_t index) override;

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  const std::vector<RemoteFile>& Files() const { return files_; }
  IRemoteFileSource* Source() const { return source_.get(); }
  // The set's batch, started at its first successful chunk.
  Activity::Transfers::BatchPtr Batch();
  // The local relative path of an entry (cleaned of anything that would leave a folder).
  std::optional<std::string> LocalName(size_t index) const;

 private:
  std::vector<uint8_t> bytes_;
  std::vector<RemoteFile> files_;
  std::shared_ptr<IRemoteFileSource> source_;
  std::mutex lock_;
  Activity::Transfers::BatchPtr batch_;
};

// The server's files on this desktop: the sets the sessions' file lists become, handed to the
// desktop side its owner made (none: sets are only logged), and the set last offered.
class RemoteClipboard {
 public:
  explicit RemoteClipboard(std::shared_ptr<VirtualFiles::IMaterialiser> materialiser);

  // A server's file list arrived (any thread).
  void ShowFiles(const std::shared_ptr<IRemoteFileSource>& source, const std::vector<uint8_t>& bytes);
  // The server's clipboard holds no files any more, or its session ends.
  void Clear(const IRemoteFileSource* source);
  std::shared_ptr<RemoteFileSet> Current();

  // Writes every entry of a set below a local folder (files made 0600, nothing
  // outside the folder, an existing file never overwritten). Returns the number of files
  // written; `error` names the first failure.
  static int SaveInto(VirtualFiles::ISet& set, const std::filesystem::path& folder, std::string& error);

 private:
  std::mutex lock_;
  const std::shared_ptr<VirtualFiles::IMaterialiser> materialiser_;
  std::shared_ptr<RemoteFileSet> current_;
};

}  // namespace Pylonar::Rdp
