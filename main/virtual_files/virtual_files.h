// Files offered on the desktop clipboard before they exist locally: a set of entries whose
// contents are read on demand when a program pastes them. The desktop side (which places such
// a set on the clipboard and writes the files where the person pastes) is the materialiser;
// the producers (an RDP server's copied files) implement the set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Pylonar::VirtualFiles {

struct Entry {
  std::string Name;  // relative, '/' between folders
  bool IsDirectory = false;
  int64_t Size = -1;  // -1 = not known until the contents are opened
};

// One open file of a set; used by one thread at a time.
class IStream {
 public:
  virtual ~IStream() = default;
  // The file's length (may ask the producer once); 0 when it cannot be learned.
  virtual int64_t Length() = 0;
  // Up to n bytes at the position; 0 at the end, -1 when the producer failed.
  virtual int64_t Read(uint8_t* destination, int64_t n) = 0;
  // origin 0 = start, 1 = current position, other = end; negative results become 0.
  virtual int64_t Seek(int64_t offset, int origin) = 0;
};

class ISet {
 public:
  virtual ~ISet() = default;
  virtual size_t Count() const = 0;
  virtual Entry At(size_t index) const = 0;
  // None for a folder or an index outside the set.
  virtual std::unique_ptr<IStream> Open(size_t index) = 0;
};

// The materialiser. Publish replaces what the program offered before; Withdraw takes the set
// off the clipboard only while it is still the clipboard's content.
class IMaterialiser {
 public:
  virtual ~IMaterialiser() = default;
  virtual bool Publish(const std::shared_ptr<ISet>& set) = 0;
  virtual void Withdraw(const std::shared_ptr<ISet>& set) = 0;
};

}  // namespace Pylonar::VirtualFiles
