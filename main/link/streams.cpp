#include "main/link/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace Pylonar::Link {
namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

class FdReadStream final : public IReadStream {
 public:
  explicit FdReadStream(int fd) : fd_(fd) {}
  ~FdReadStream() override { ::close(fd_); }
  size_t Read(uint8_t* buf, size_t n) override {
    for (;;) {
      const ssize_t r = ::read(fd_, buf, n);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) Fail("read");
    }
  }
  bool CanSeek() const override { return true; }
  void Seek(uint64_t pos) override {
    if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) Fail("seek");
  }

 private:
  int fd_;
};

class MemStream final : public IReadStream {
 public:
  explicit MemStream(std::vector<uint8_t> b) : bytes_(std::move(b)) {}
  size_t Read(uint8_t* buf, size_t n) override {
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
  ~FdWriteStream() override { ::close(fd_); }
  void Write(const uint8_t* data, size_t n) override {
    while (n > 0) {
      const ssize_t w = ::write(fd_, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        Fail("write");
      }
      data += w;
      n -= static_cast<size_t>(w);
    }
  }

 private:
  int fd_;
};

bool PlainName(const std::string& part) {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
         part.find('\0') == std::string::npos;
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

std::unique_ptr<IWriteStream> CreateReceivedFile(const std::filesystem::path& root,
                                                 const std::vector<std::string>& folderNames,
                                                 const std::string& name, uint64_t offset) {
  if (!PlainName(name)) {
    errno = EINVAL;
    Fail("bad file name");
  }
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) Fail("open " + root.string());
  for (const auto& part : folderNames) {
    if (!PlainName(part)) {
      ::close(dir);
      errno = EINVAL;
      Fail("bad folder name");
    }
    if (::mkdirat(dir, part.c_str(), 0700) != 0 && errno != EEXIST) {
      const int e = errno;
      ::close(dir);
      errno = e;
      Fail("mkdir " + part);
    }
    const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int e = errno;
    ::close(dir);
    if (next < 0) {
      errno = e;
      Fail("open folder " + part);
    }
    dir = next;
  }
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (offset > 0 ? 0 : O_TRUNC);
  const int fd = ::openat(dir, name.c_str(), flags, 0600);
  const int e = errno;
  ::close(dir);
  if (fd < 0) {
    errno = e;
    Fail("create " + name);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (offset > 0 && static_cast<uint64_t>(st.st_size) < offset) ||
      ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    ::close(fd);
    errno = EINVAL;
    Fail("resume " + name);
  }
  if (offset > 0 && ::ftruncate(fd, static_cast<off_t>(offset)) != 0) {
    ::close(fd);
    Fail("truncate " + name);
  }
  return std::make_unique<FdWriteStream>(fd);
}

}  // namespace Pylonar::Link
