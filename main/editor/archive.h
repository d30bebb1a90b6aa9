// Reading a zip archive held in memory for the archive window: the entries (folders left out,
// ordered by name ignoring case), each entry's name by the rules of the system that made it,
// and one entry inflated at a time, never more than it declares. Read only. Plain C++.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct zip;

namespace Pylonar::Editor {

struct ArchiveEntry {
  uint64_t Index = 0;    // in the archive
  std::string FullName;  // path inside the archive
  std::string Name;      // after the last separator
  int64_t Size = 0;      // uncompressed, as declared
  int64_t ModifiedMs = 0;
  // The folder part of the full name (without the name), or empty.
  std::string Folder() const { return FullName.substr(0, FullName.size() - Name.size()); }
};

// The bytes are not a zip archive.
struct NotAnArchive : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ZipArchive {
 public:
  static constexpr int64_t OpenLimit = 314'572'800;    // an archive above this is refused
  static constexpr int64_t EditorLimit = 52'428'800;   // an entry above this does not open in the editor

  // Keeps the bytes; throws NotAnArchive.
  explicit ZipArchive(std::shared_ptr<const std::string> bytes);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  const std::vector<ArchiveEntry>& Entries() const { return entries_; }
  int64_t TotalSize() const;
  // The entry inflated whole; an entry that inflates to more or less than it declares, or
  // to more than `limit`, fails.
  std::string ReadEntry(const ArchiveEntry& e, int64_t limit = OpenLimit) const;
  // The entry inflated in chunks into `sink` (for saving to a file).
  void StreamEntry(const ArchiveEntry& e, const std::function<void(const char*, size_t)>& sink) const;

  // The entries that a filter keeps: the full name holds it, ignoring case; empty keeps all.
  static std::vector<const ArchiveEntry*> Filter(const std::vector<ArchiveEntry>& entries, const std::string& filter);

 private:
  std::shared_ptr<const std::string> bytes_;
  ::zip* zip_ = nullptr;
  std::vector<ArchiveEntry> entries_;
};

}  // namespace Pylonar::Editor
