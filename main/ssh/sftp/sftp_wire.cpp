// The wire's fields and attributes (sftp_client.h), and what attributes say of a file.
#include <sys/stat.h>

#include "main/ssh/sftp/sftp_client.h"
#include "main/ssh/sftp/sftp_wire.h"

namespace Pylonar::Sftp {

// Writes integers, strings and file attributes as big-endian bytes appended to a string, and reads
// them back through a cursor that moves past each field. Larger fields are built from PutU32 and
// U32, so fields must be read in the order they were written. A field running past the end throws
// SshError. The file type tests are false when Permissions is unset.
bool Attributes::IsRegular() const { return Permissions && S_ISREG(*Permissions); }
bool Attributes::IsDirectory() const { return Permissions && S_ISDIR(*Permissions); }
bool Attributes::IsSymlink() const { return Permissions && S_ISLNK(*Permissions); }

namespace Wire {

void PutU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void PutU64(std::string& out, uint64_t v) {
  PutU32(out, static_cast<uint32_t>(v >> 32));
  PutU32(out, static_cast<uint32_t>(v));
}

void PutString(std::string& out, const std::string& s) {
  PutU32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

void PutAttrs(std::string& out, const Attributes& a) {
  // Uid and Gid share one flag, as do the two times, so half a pair is left out. With only
  // Permissions set, flags is 4 and 8 bytes are written.
  uint32_t flags = 0;
  if (a.Size) flags |= AttrSize;
  if (a.Uid && a.Gid) flags |= AttrUidGid;
  if (a.Permissions) flags |= AttrPermissions;
  if (a.ATime && a.MTime) flags |= AttrTimes;
  PutU32(out, flags);
  if (flags & AttrSize) PutU64(out, *a.Size);
  if (flags & AttrUidGid) {
    PutU32(out, *a.Uid);
    PutU32(out, *a.Gid);
  }
  if (flags & AttrPermissions) PutU32(out, *a.Permissions);
  if (flags & AttrTimes) {
    PutU32(out, *a.ATime);
    PutU32(out, *a.MTime);
  }
}

uint8_t Reader::U8() {
  if (pos_ + 1 > s_.size()) throw Ssh::SshError("sftp: short packet from the server");
  return static_cast<uint8_t>(s_[pos_++]);
}

uint32_t Reader::U32() {
  if (pos_ + 4 > s_.size()) throw Ssh::SshError("sftp: short packet from the server");
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s_[pos_++]);
  return v;
}

uint64_t Reader::U64() {
  // The high half is read in its own statement because the operands of | have no fixed order of
  // evaluation.
  uint64_t hi = U32();
  return (hi << 32) | U32();
}

std::string Reader::String() {
  uint32_t n = U32();
  // Compared with the bytes left, because a large n added to pos_ could wrap where size_t has 32
  // bits.
  if (n > s_.size() - pos_) throw Ssh::SshError("sftp: short packet from the server");
  std::string out = s_.substr(pos_, n);
  pos_ += n;
  return out;
}

Attributes Reader::Attrs() {
  Attributes a;
  uint32_t flags = U32();
  if (flags & AttrSize) a.Size = U64();
  if (flags & AttrUidGid) {
    a.Uid = U32();
    a.Gid = U32();
  }
  if (flags & AttrPermissions) a.Permissions = U32();
  if (flags & AttrTimes) {
    a.ATime = U32();
    a.MTime = U32();
  }
  if (flags & AttrExtended) {
    uint32_t n = U32();
    // The pairs are read only to step over them, leaving the cursor at the next field.
    for (uint32_t i = 0; i < n; ++i) {
      String();
      String();
    }
  }
  return a;
}

}  // namespace Wire

}  // namespace Pylonar::Sftp
