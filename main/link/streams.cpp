/*
 * Opens files for sending and creates the files a transfer is received into, each held as an open
 * descriptor behind a small stream object. Failures leave a code in errno, which is thrown as
 * std::system_error. Received files are reached through open folder descriptors, so a folder
 * swapped for a link after it was opened cannot redirect the work. A received file is either
 * created under its final name, or built up as a partial copy and then renamed into place.
 */
#include "main/link/streams.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace Pylonar::Link {
namespace {

// Throws what errno holds at the call, so a check that fails without a system call must set errno
// first, as the EINVAL cases here do.
[[noreturn]] void Fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

class FdReadStream final : public IReadStream {
 public:
  explicit FdReadStream(int fd) : fd_(fd) {}
  size_t Read(uint8_t* buf, size_t n) override {
    for (;;) {
      const ssize_t r = ::read(fd_.get(), buf, n);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) Fail("read");
    }
  }
  bool CanSeek() const override { return true; }
  void Seek(uint64_t pos) override {
    if (::lseek(fd_.get(), static_cast<off_t>(pos), SEEK_SET) < 0) Fail("seek");
  }

 private:
  Sys::UniqueFd fd_;
};

class MemStream final : public IReadStream {
 public:
  explicit MemStream(std::vector<uint8_t> b) : bytes_(std::move(b)) {}
  size_t Read(uint8_t* buf, size_t n) override {
    // pos_ never exceeds the size, so the subtraction cannot wrap. With 10 bytes held and 8 read,
    // a request for 4 copies 2.
    const size_t k = std::min(n, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

class FdWriteStream final : public IWriteStream {
 public:
  explicit FdWriteStream(int fd) : fd_(fd) {}
  void Write(const uint8_t* data, size_t n) override {
    if (!Sys::WriteAll(fd_.get(), data, n)) Fail("write");
  }

 private:
  Sys::UniqueFd fd_;
};

// A part must stay one name in its folder: a slash or .. would lead elsewhere, and a zero byte
// would cut the name short in c_str().
bool PlainName(const std::string& part) {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
         part.find('\0') == std::string::npos;
}

// The receiver's own folder of partial copies. Received names never start with a dot, so
// no received file or folder can take its place.
constexpr const char* PartialFolder = ".partial";
constexpr size_t MaxNameBytes = 255;
constexpr int MaxFreeNameTries = 10000;

// `root`, created as needed, and below it each folder part (created 0700, never followed).
int OpenFolder(const std::filesystem::path& root, const std::vector<std::string>& parts) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  Sys::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) Fail("open " + root.string());
  for (const auto& part : parts) {
    if (!PlainName(part)) {
      errno = EINVAL;
      Fail("bad folder name");
    }
    // EEXIST is accepted whatever holds the name; a file or a link there is then refused by
    // O_DIRECTORY and O_NOFOLLOW in the open below.
    if (::mkdirat(dir.get(), part.c_str(), 0700) != 0 && errno != EEXIST) Fail("mkdir " + part);
    Sys::UniqueFd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) Fail("open folder " + part);
    dir = std::move(next);
  }
  return dir.release();
}

int OpenPartialFolder(const std::filesystem::path& root) { return OpenFolder(root, {PartialFolder}); }

void CheckTransferId(const std::string& id) {
  if (!IsTransferId(id)) {
    errno = EINVAL;
    Fail("bad transfer id");
  }
}

// At most `bytes` bytes of `s`, cut at a character boundary.
std::string CutUtf8(const std::string& s, size_t bytes) {
  if (s.size() <= bytes) return s;
  // Steps back over continuation bytes. For a two-byte character at bytes 1 and 2 and a limit of
  // 2, s[2] is such a byte, so the cut moves to 1 and the character is dropped whole.
  size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

// `name` for try 0, then `stem (n).ext`, within the 255 bytes a name may have.
std::string FreeName(const std::string& name, int n) {
  if (n == 0) return name;
  // The last dot counts, and a leading one starts no extension: photo.tar.gz becomes photo.tar
  // (2).gz, and .profile becomes .profile (2).
  const auto dot = name.rfind('.');
  const bool hasExt = dot != std::string::npos && dot > 0;
  const std::string stem = hasExt ? name.substr(0, dot) : name;
  const std::string ext = hasExt ? name.substr(dot) : std::string();
  const std::string mark = " (" + std::to_string(n) + ")";
  // The stem gives way before the extension. With " (2)" and ".gz" it may keep 255 - 4 - 3 = 248
  // bytes; an extension that leaves no room is cut itself.
  const size_t room = MaxNameBytes > mark.size() + ext.size() ? MaxNameBytes - mark.size() - ext.size() : 0;
  return CutUtf8(stem, room) + mark + (room > 0 ? ext : CutUtf8(ext, MaxNameBytes - mark.size()));
}

// Runs `attempt` with the free names of `name` until it succeeds or fails with another error
// than EEXIST; returns the name that was taken.
template <typename Attempt>
std::string TakeFreeName(const std::string& name, Attempt attempt) {
  for (int n = 0; n < MaxFreeNameTries; ++n) {
    const std::string candidate = FreeName(name, n);
    if (attempt(candidate)) return candidate;
    // The attempt must leave its reason in errno: EEXIST moves on to the next number, up to 9999,
    // and another code ends the search.
    if (errno != EEXIST) Fail("create " + candidate);
  }
  errno = EEXIST;
  Fail("no free name for " + name);
}

}  // namespace

std::unique_ptr<IReadStream> OpenFileForReading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open " + path.string());
  return std::make_unique<FdReadStream>(fd);
}

std::unique_ptr<IReadStream> MemoryReadStream(std::vector<uint8_t> bytes) {
  return std::make_unique<MemStream>(std::move(bytes));
}

ReceivedFile CreateReceivedFile(const std::filesystem::path& root, const std::vector<std::string>& folderNames,
                                const std::string& name) {
  if (!PlainName(name)) {
    errno = EINVAL;
    Fail("bad file name");
  }
  Sys::UniqueFd dir(OpenFolder(root, folderNames));
  int fd = -1;
  ReceivedFile out;
  out.Name = TakeFreeName(name, [&](const std::string& candidate) {
    // O_EXCL checks for a free name and creates the file in one step. It gives EEXIST for a
    // symbolic link too, so the next name is tried.
    fd = ::openat(dir.get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd >= 0;
  });
  out.Stream = std::make_unique<FdWriteStream>(fd);
  out.Created = CreatedFile(dir.release(), out.Name);
  return out;
}

CreatedFile::CreatedFile(CreatedFile&& other) noexcept = default;
CreatedFile& CreatedFile::operator=(CreatedFile&& other) noexcept = default;
CreatedFile::~CreatedFile() = default;

bool CreatedFile::Remove() {
  if (!folder_) return false;
  const bool removed = ::unlinkat(folder_.get(), name_.c_str(), 0) == 0;
  // The folder is let go even when the unlink failed, so a second call cannot delete another file
  // that has since taken the name.
  folder_.reset();
  return removed;
}

bool IsTransferId(const std::string& id) {
  return id.size() == 16 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::unique_ptr<IWriteStream> OpenPartialFile(const std::filesystem::path& root, const std::string& id,
                                              uint64_t offset) {
  CheckTransferId(id);
  Sys::UniqueFd dir(OpenPartialFolder(root));
  if (offset == 0) {
    if (::unlinkat(dir.get(), id.c_str(), 0) != 0 && errno != ENOENT) Fail("remove partial " + id);
    const int fd = ::openat(dir.get(), id.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) Fail("create partial " + id);
    return std::make_unique<FdWriteStream>(fd);
  }
  // O_NONBLOCK keeps the open from waiting for a reader if the name belongs to a FIFO.
  Sys::UniqueFd fd(::openat(dir.get(), id.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) Fail("resume " + id);
  struct stat st {};
  // Checked on the open descriptor, so the file tested is the one written to. With a second link,
  // the writes would also change a file known by another name.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
      static_cast<uint64_t>(st.st_size) < offset) {
    errno = EINVAL;
    Fail("resume " + id);
  }
  // With 5000 bytes held and offset 4096, the last 904 are dropped. Truncating does not move the
  // write position, which starts at 0, so the seek is needed too.
  if (::ftruncate(fd.get(), static_cast<off_t>(offset)) != 0) Fail("truncate partial " + id);
  if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) Fail("resume " + id);
  return std::make_unique<FdWriteStream>(fd.release());
}

uint64_t PartialFileSize(const std::filesystem::path& root, const std::string& id) {
  if (!IsTransferId(id)) return 0;
  const std::filesystem::path folder = root / PartialFolder;
  // Asking for a size creates nothing, unlike OpenPartialFolder; a missing folder means 0.
  Sys::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return 0;
  struct stat st {};
  if (::fstatat(dir.get(), id.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid() || st.st_nlink != 1)
    return 0;
  return static_cast<uint64_t>(st.st_size);
}

std::string FinishPartialFile(const std::filesystem::path& root, const std::string& id,
                              const std::vector<std::string>& folderNames, const std::string& name) {
  CheckTransferId(id);
  if (!PlainName(name)) {
    errno = EINVAL;
    Fail("bad file name");
  }
  Sys::UniqueFd partials(OpenPartialFolder(root));
  Sys::UniqueFd dir(OpenFolder(root, folderNames));
  return TakeFreeName(name, [&](const std::string& candidate) {
    // The rename refuses a taken name in one step, and EEXIST leads to the next free name. A
    // missing partial copy gives ENOENT, which TakeFreeName throws.
    return ::renameat2(partials.get(), id.c_str(), dir.get(), candidate.c_str(), RENAME_NOREPLACE) == 0;
  });
}

}  // namespace Pylonar::Link
