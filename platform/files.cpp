/*
 * Creates folders, writes, reads and hashes files through raw descriptors, and finds the process's
 * umask. The read and write loops go on after a signal interrupts them and accept short counts.
 * Failures are reported in different ways: creating folders, flushing and whole-file writing throw
 * with errno's reason, the readers return none, the hash returns an empty string, and the umask
 * falls back to a strict default.
 */
#include "platform/files.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>

namespace Pylonar::Sys {
namespace fs = std::filesystem;

namespace {

// errno is read here, so nothing that could change it may run between the failed call and this
// one.
[[noreturn]] void ThrowErrno(const char* what, const fs::path& p) {
  throw fs::filesystem_error(what, p, std::error_code(errno, std::generic_category()));
}

}  // namespace

// Climbs until it meets a folder that exists, then makes the missing ones on the way back: with
// only a present, a/b/c makes a/b and then a/b/c. An empty path, where a relative one runs out,
// needs nothing.
void CreatePrivateDirs(const fs::path& dir) {
  if (dir.empty()) return;
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    // stat succeeded and set no error, so the reason is given by hand.
    errno = ENOTDIR;
    ThrowErrno("create folder", dir);
  }
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) CreatePrivateDirs(parent);
  // EEXIST passes because another thread or process may have made the folder since the stat.
  if (::mkdir(dir.c_str(), PrivateDirMode) != 0 && errno != EEXIST) ThrowErrno("create folder", dir);
}

namespace {

// One call may take fewer bytes than offered: if 4 of 10 go out, the next call offers the other 6.
// On false, errno holds the reason and part of the data may already be out.
bool PutAll(int fd, const void* data, size_t size, bool socket) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // With MSG_NOSIGNAL a closed peer gives EPIPE instead of SIGPIPE, which by default ends the
    // process.
    const ssize_t n = socket ? ::send(fd, p, size, MSG_NOSIGNAL) : ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      // A return of zero sets no errno, and trying again might never end.
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t size) { return PutAll(fd, data, size, false); }

bool SendAll(int fd, const void* data, size_t size) { return PutAll(fd, data, size, true); }

void FsyncDir(const fs::path& dir) {
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) ThrowErrno("open folder", dir);
  // EINVAL is let pass: some file systems cannot sync a folder.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) ThrowErrno("flush folder", dir);
}

void WriteWholeFileSynced(const fs::path& path, std::string_view bytes) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path. The mode counts only when the
  // file is created.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, PrivateFileMode));
  if (fd.get() < 0) ThrowErrno("open for writing", path);
  if (!WriteAll(fd.get(), bytes)) ThrowErrno("write", path);
  if (::fsync(fd.get()) != 0) ThrowErrno("flush", path);
  // Released first, so that fd does not close the same number again, which another thread may have
  // been given by then.
  if (::close(fd.release()) != 0) ThrowErrno("close", path);  // a failed close can lose what was written
}

std::optional<std::string> ReadWholeFile(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::optional<std::string> ReadOwnFile(const fs::path& path, size_t maxBytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  // The checks look at the open descriptor, not the path, so replacing the file after the open
  // cannot change what they judged.
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return std::nullopt;
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    errno = EFBIG;
    return std::nullopt;
  }
  // The file may grow while it is read: at most one byte past the bound is read, and a file
  // that reaches it is refused as one that was that long from the start.
  std::string out;
  char buf[65536];
  while (out.size() <= maxBytes) {
    // With maxBytes 100 and 90 bytes read, this asks for at most 11: reaching 101 shows that the
    // file is too long.
    const size_t want = std::min(sizeof buf, maxBytes - out.size() + 1);
    const ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  if (out.size() > maxBytes) {
    errno = EFBIG;
    return std::nullopt;
  }
  return out;
}

std::optional<int64_t> FileAgeMs(const std::filesystem::path& path) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  // Negative when the file's time lies ahead of the clock.
  const auto age = std::filesystem::file_time_type::clock::now() - written;
  return std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
}

std::string FileSha256(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // A failed step clears ok, which skips the remaining work and leads to the empty result.
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  char buf[65536];
  while (ok) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(n)) == 1;
  }
  fd.reset();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return {};
  return Hex(md, len);
}

// Takes the first line that starts with the key, so "Umask:" followed by a tab and 0022 gives 2 *
// 8 + 2 = 18. A malformed value there ends the search with none.
std::optional<unsigned> UmaskOfStatus(std::string_view status) {
  constexpr std::string_view key = "Umask:";
  for (size_t at = 0; at < status.size();) {
    size_t end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty() || line.size() > 4) return std::nullopt;
    unsigned mask = 0;
    for (char c : line) {
      if (c < '0' || c > '7') return std::nullopt;
      mask = mask * 8 + static_cast<unsigned>(c - '0');
    }
    // Four octal digits reach 07777, so the length check alone does not keep the mask within the
    // permission bits.
    if (mask > 0777) return std::nullopt;
    return mask;
  }
  return std::nullopt;
}

unsigned ProcessUmask() {
  // /proc files give their size as 0: read to the end, whatever they say.
  UniqueFd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (!fd) return UnknownUmask;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop like the end of the file, and what was read so far is still
    // searched.
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > (1u << 20)) break;
  }
  return UmaskOfStatus(text).value_or(UnknownUmask);
}

}  // namespace Pylonar::Sys
