// The byte streams that file sending reads and file receiving writes, and the safe way to
// create a received file below a download folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
// Bytes held in memory.
std::unique_ptr<IReadStream> MemoryReadStream(std::vector<uint8_t> bytes);

// A file below `root`: the folder parts (already cleaned) are created as needed, and neither
// they nor the file are followed when they are symbolic links; a file that exists is
// truncated unless `offset` > 0, in which case writing goes on at the offset (the file must
// already be at least that long). Files are created 0600, folders 0700. Throws
// std::system_error on failure.
std::unique_ptr<IWriteStream> CreateReceivedFile(const std::filesystem::path& root,
                                                 const std::vector<std::string>& folderNames,
                                                 const std::string& name, uint64_t offset);

}  // namespace Pylonar::Link
