/*
 * The server's descriptor bytes are parsed into a RemoteFileSet, which ShowFiles publishes through
 * the materialiser. Opening an entry gives a RemoteStream that holds the set, and through it the
 * source, for as long as it is read. Each Read fetches ranges from the source and reports progress
 * to the set's shared batch. SaveInto drives the same path from the other end, copying a set's
 * streams into a local folder.
 */
#include "main/rdp/remote_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/rdp/server_file_names.h"
#include "platform/utf.h"
#include "platform/write_all.h"
#include "platform/unique_fd.h"

namespace Pylonar::Rdp {
using Activity::Transfers;

namespace {

uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

}  // namespace

std::vector<RemoteFile> RemoteFileSet::Parse(const std::vector<uint8_t>& b) {
  std::vector<RemoteFile> out;
  if (b.size() < 4) return out;
  // The count is limited to the descriptors that really fit in the bytes, so a list claiming 100
  // entries with data for two yields two.
  size_t count = std::min<size_t>(U32(b.data()), (b.size() - 4) / DescriptorBytes);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* d = b.data() + 4 + DescriptorBytes * i;
    RemoteFile f;
    uint32_t flags = U32(d);
    f.IsDirectory = (U32(d + 36) & 0x10) != 0;
    // The size comes in two halves, high first: 1 and 0 make 4294967296. Without the flag it stays
    // -1 and RemoteStream::Length asks the server.
    if (flags & 0x40) f.Size = static_cast<int64_t>((uint64_t{U32(d + 64)} << 32) | U32(d + 68));
    // A name ends at the first zero or after 260 units, which is exactly the descriptor's end: 72
    // + 2 * 260 = 592.
    for (size_t k = 0; k < 260; ++k) {
      char16_t c = static_cast<char16_t>(d[72 + 2 * k] | (d[73 + 2 * k] << 8));
      if (c == 0) break;
      f.Name.push_back(c);
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Parse reads bytes_, so bytes_ must stay declared before files_.
RemoteFileSet::RemoteFileSet(std::vector<uint8_t> bytes, std::shared_ptr<IRemoteFileSource> source)
    : bytes_(std::move(bytes)), files_(Parse(bytes_)), source_(std::move(source)) {}

std::optional<std::string> RemoteFileSet::LocalName(size_t index) const {
  if (index >= files_.size()) return std::nullopt;
  return CleanServerFileName(files_[index].Name);
}

// Throws for an index out of range. A name that cannot be cleaned becomes empty, and SaveInto
// skips such entries.
VirtualFiles::Entry RemoteFileSet::At(size_t index) const {
  const RemoteFile& f = files_.at(index);
  return {LocalName(index).value_or(""), f.IsDirectory, f.Size};
}

// shared_from_this needs the set to be owned by a shared_ptr, as ShowFiles makes it.
std::unique_ptr<VirtualFiles::IStream> RemoteFileSet::Open(size_t index) {
  if (index >= files_.size() || files_[index].IsDirectory) return nullptr;
  return std::make_unique<RemoteStream>(shared_from_this(), static_cast<int32_t>(index));
}

// The lock lets streams read at the same time and still start a single batch. Folders are left out
// of it.
Transfers::BatchPtr RemoteFileSet::Batch() {
  std::lock_guard lock(lock_);
  if (!batch_) {
    std::vector<Transfers::FileSpec> specs;
    for (size_t i = 0; i < files_.size(); ++i)
      if (!files_[i].IsDirectory) specs.emplace_back(LocalName(i).value_or(""), files_[i].Size);
    batch_ = Transfers::Start(Transfers::Kind::Rdp, false, source_ ? source_->Title() : std::string(),
                              Base::Lang::Tr("원격 PC에서 받는 파일"), specs, 0, 0, true);
  }
  return batch_;
}

RemoteStream::RemoteStream(std::shared_ptr<RemoteFileSet> owner, int32_t index)
    : owner_(std::move(owner)), index_(index), length_(owner_->Files()[index].Size) {}

// The server is asked at most once per stream; a failed answer is kept as 0, which Read takes as
// length unknown.
int64_t RemoteStream::Length() {
  if (length_ < 0) {
    int64_t n = owner_->Source() ? owner_->Source()->FileSize(index_) : -1;
    length_ = n > 0 ? n : 0;
  }
  return length_;
}

int64_t RemoteStream::Read(uint8_t* destination, int64_t n) {
  bool listedEmpty = owner_->Files()[index_].Size == 0;
  // A known length limits n to what is left, and a file listed with size 0 ends without a request.
  // With an unknown length n stays as it is, and the server's short or empty answer ends the loop.
  if (Length() > 0 || listedEmpty) n = std::min(n, std::max<int64_t>(length_ - position_, 0));
  if (n <= 0) return 0;
  IRemoteFileSource* source = owner_->Source();
  int64_t done = 0;
  while (done < n) {
    int32_t ask = static_cast<int32_t>(std::min<int64_t>(ChunkBytes, n - done));
    if (!source) return -1;
    int32_t got = source->FileRead(index_, static_cast<uint64_t>(position_), ask, destination + done);
    // A failed range fails the whole call, even when earlier ranges have already moved position_.
    if (got < 0) return -1;
    if (got == 0) break;
    position_ += got;
    done += got;
    Transfers::Advance(owner_->Batch(), owner_->LocalName(index_).value_or(""), position_, length_);
    if (got < ask) break;
  }
  return done;
}

// Any origin other than 0 and 1 counts from the end, which may ask the server for the length. A
// target before the start becomes 0.
int64_t RemoteStream::Seek(int64_t offset, int origin) {
  int64_t base = origin == 0 ? 0 : origin == 1 ? position_ : Length();
  position_ = std::max<int64_t>(base + offset, 0);
  return position_;
}

RemoteClipboard::RemoteClipboard(std::shared_ptr<VirtualFiles::IMaterialiser> materialiser)
    : materialiser_(std::move(materialiser)) {}

void RemoteClipboard::ShowFiles(const std::shared_ptr<IRemoteFileSource>& source, const std::vector<uint8_t>& bytes) {
  auto set = std::make_shared<RemoteFileSet>(bytes, source);
  std::string first = set->Count() ? Sys::Utf16ToUtf8(set->Files()[0].Name) : std::string();
  Base::App::Log("rdp clipboard: server files " + std::to_string(set->Count()) + Base::App::LogSeparator + first);
  if (set->Count() == 0 || !materialiser_) return;
  std::lock_guard lock(lock_);
  // Publish runs under the lock, so it must not call back into this object. If it refuses, the
  // earlier set stays current.
  if (materialiser_->Publish(set))
    current_ = set;
  else
    Base::App::Log("rdp clipboard: the server files could not be offered");
}

void RemoteClipboard::Clear(const IRemoteFileSource* source) {
  std::lock_guard lock(lock_);
  // Compared by source, so a session that ends does not withdraw files another session has offered
  // since.
  if (!current_ || current_->Source() != source) return;
  auto set = std::move(current_);
  if (materialiser_) materialiser_->Withdraw(set);
}

std::shared_ptr<RemoteFileSet> RemoteClipboard::Current() {
  std::lock_guard lock(lock_);
  return current_;
}

int RemoteClipboard::SaveInto(VirtualFiles::ISet& set, const std::filesystem::path& folder, std::string& error) {
  int written = 0;
  std::vector<uint8_t> buffer(RemoteStream::ChunkBytes);
  for (size_t i = 0; i < set.Count(); ++i) {
    VirtualFiles::Entry e = set.At(i);
    if (e.Name.empty()) continue;  // a name with nothing safe left
    // Needs a relative, already cleaned name: joining an absolute path would replace the folder.
    std::filesystem::path target = folder / e.Name;
    std::error_code ec;
    if (e.IsDirectory) {
      std::filesystem::create_directories(target, ec);
      continue;
    }
    // A file may be listed without its folder. An error here is not read, since the open below
    // then fails and reports it.
    std::filesystem::create_directories(target.parent_path(), ec);
    // O_EXCL refuses an existing name. The failure is noted and the remaining entries still go on.
    Sys::UniqueFd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
      if (error.empty()) error = e.Name + ": " + std::strerror(errno);
      continue;
    }
    auto stream = set.Open(i);
    bool ok = stream != nullptr;
    while (ok) {
      int64_t got = stream->Read(buffer.data(), static_cast<int64_t>(buffer.size()));
      if (got < 0) {
        ok = false;
        break;
      }
      if (got == 0) break;
      if (!Sys::WriteAll(file.get(), buffer.data(), static_cast<size_t>(got))) ok = false;
    }
    file.reset();
    // Only a file created by this call gets here, so the removal cannot hit one that was there
    // before.
    if (ok) {
      ++written;
    } else {
      std::filesystem::remove(target, ec);  // never leave half a file that looks complete
      if (error.empty()) error = e.Name;
    }
  }
  return written;
}

}  // namespace Pylonar::Rdp
