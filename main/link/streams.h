// The byte streams that file sending reads and file receiving writes, and the safe way to
// create a received file below a download folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace Pylonar::Link {

class IReadStream {
 public:
  virtual ~IReadStream() = default;
  // Up to n bytes; 0 at the end.
  virtual size_t Read(uint8_t* buf, size_t n) = 0;
  virtual bool CanSeek() const { return false; }
  virtual void Seek(uint64_t) {}
};

class IWriteStream {
 public:
  virtual ~IWriteStream() = default;
  virtual void Write(const uint8_t* data, size_t n) = 0;
};

// A file opened for reading (throws std::system_error when it cannot be opened).
std::unique_ptr<IReadStream> OpenFileForReading(const std::filesystem::path& path);
// Bytes held in memory. A test seam: tests send files they hold in memory; the program's
// senders open files.
std::unique_ptr<IReadStream> MemoryReadStream(std::vector<uint8_t> bytes);

// A new file below `root`: the folder parts (already cleaned) are created as needed, and
// neither they nor the file are followed when they are symbolic links. An existing file is
// never replaced: the file is created exclusively under the first free name of `name`,
// `name (1).ext`, `name (2).ext` ... Files are created 0600, folders 0700. Throws
// std::system_error on failure.
//
// `Created` holds the folder the file was created in open, so that an unfinished file can be
// removed again by its name in that folder alone: no path joined again, no link followed, and
// nothing but the file this call created.
class CreatedFile {
 public:
  CreatedFile() = default;
  CreatedFile(int folderFd, std::string name) : folder_(folderFd), name_(std::move(name)) {}
  CreatedFile(CreatedFile&& other) noexcept;
  CreatedFile& operator=(CreatedFile&& other) noexcept;
  CreatedFile(const CreatedFile&) = delete;
  CreatedFile& operator=(const CreatedFile&) = delete;
  ~CreatedFile();
  // Removes the file and lets go of its folder; false when there was none to remove.
  bool Remove();

 private:
  Sys::UniqueFd folder_;
  std::string name_;
};
struct ReceivedFile {
  std::unique_ptr<IWriteStream> Stream;
  std::string Name;  // the name the file got
  CreatedFile Created;
};
ReceivedFile CreateReceivedFile(const std::filesystem::path& root, const std::vector<std::string>& folderNames,
                                const std::string& name);

// True for a transfer id in the form a sender makes it (PylonarLink::Outgoing::Id): 16
// lower-case hexadecimal digits. Only such ids name partial files.
bool IsTransferId(const std::string& id);

// The partial copy of one transfer, kept in the receiver's own folder `.partial` below `root`
// (created 0700, never followed) under the transfer id. Offset 0 starts a new partial copy
// (an older one of the same id is removed first); offset > 0 continues the partial copy this
// receiver created, which must be a regular file of this user with one link and at least
// `offset` bytes, cut to `offset`. Throws std::system_error on failure or a bad id.
std::unique_ptr<IWriteStream> OpenPartialFile(const std::filesystem::path& root, const std::string& id,
                                              uint64_t offset);
// Bytes held by the partial copy of the transfer, 0 when there is none (or the id is bad).
uint64_t PartialFileSize(const std::filesystem::path& root, const std::string& id);
// Moves the completed partial copy into place, never replacing a file (the free name as for
// CreateReceivedFile); returns the name it got. Throws std::system_error on failure.
std::string FinishPartialFile(const std::filesystem::path& root, const std::string& id,
                              const std::vector<std::string>& folderNames, const std::string& name);

}  // namespace Pylonar::Link
