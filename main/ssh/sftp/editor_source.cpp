/*
 * Offers one set of stat, read and write operations over three kinds of storage: a remote file
 * over SFTP, a local file, and bytes held in memory. Each SFTP operation gets its connection
 * through Client(), which replaces a dropped one at that moment. Local failures become
 * std::system_error built from errno, the form IsDenied later recognises beside SFTP refusals. A
 * local write to an existing file goes through a side file renamed over it, and falls back to
 * writing in place.
 */
#include "main/ssh/sftp/editor_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "main/base/lang.h"
#include "main/ssh/sftp/transfer.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace fs = std::filesystem;

namespace Pylonar::Sftp {

using Base::Lang;

bool EditorSource::IsDenied(const std::exception& e) {
  if (IsPermissionDenied(e)) return true;
  // Fail() throws in the generic category, so local EACCES and EPERM both match here.
  if (auto* s = dynamic_cast<const std::system_error*>(&e))
    return s->code() == std::errc::permission_denied || s->code() == std::errc::operation_not_permitted;
  return false;
}

// The reference stays valid only until Close() or a later call that finds the link down, so each
// operation fetches it anew.
SftpClient& SftpSource::Client() {
  if (client_ && client_->IsConnected()) return *client_;
  if (client_) {
    try {
      client_->Disconnect();
    } catch (...) {
    }
    // Emptied before the new client is opened: if OpenSftp() throws, the next call starts from
    // nothing instead of meeting the dead client.
    client_.reset();
  }
  client_ = host_->OpenSftp();
  return *client_;
}

FileState SftpSource::Stat(const std::string& path) {
  try {
    Attributes a = Client().Stat(path);
    // The server's seconds become milliseconds, 1700000000 giving 1700000000000; an attribute it
    // left out counts as 0.
    return {true, static_cast<int64_t>(a.Size.value_or(0)), static_cast<int64_t>(a.MTime.value_or(0)) * 1000};
  } catch (const SftpError& e) {
    // Other errors pass on, so a refusal is not mistaken for a missing file.
    if (e.Code() == Status::NoSuchFile) return {};
    throw;
  }
}

std::string SftpSource::ReadRange(const std::string& path, int64_t offset, int32_t count) {
  // Checked before the casts, since -1 as uint64_t would turn into a huge offset.
  if (offset < 0 || count < 0) throw std::invalid_argument("negative offset or count");
  return Client().ReadRange(path, static_cast<uint64_t>(offset), static_cast<uint32_t>(count));
}

std::string SftpSource::ReadAll(const std::string& path) {
  std::string out;
  Client().Download(path, [&](const char* d, size_t n) { out.append(d, n); });
  return out;
}

void SftpSource::Write(const std::string& path, const std::string& bytes) {
  MemoryInStream in(bytes);
  SftpWrite::Save(Client(), in, path);
}

// Also run by the destructor, so nothing may escape; the reset makes a second call do nothing.
void SftpSource::Close() {
  if (!client_) return;
  try {
    client_->Disconnect();
  } catch (...) {
  }
  client_.reset();
}

namespace {

// Takes errno at the throw, so no other call that sets it may come between the failure and this.
[[noreturn]] void Fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// The close is made here, not by the owner, so that its failure is reported.
void WriteAllTo(Sys::UniqueFd fd, const std::string& bytes, const std::string& what) {
  if (!Sys::WriteAll(fd.get(), bytes)) Fail(what);
  // EINVAL means the descriptor does not support syncing, which is no loss of data.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) Fail(what);
  // Ownership is given up before the close, so the descriptor is not closed twice even when close
  // fails.
  if (::close(fd.release()) != 0) Fail(what);
}

}  // namespace

FileState LocalSource::Stat(const std::string& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return {};
  struct stat raw {};
  if (::stat(path.c_str(), &raw) != 0) return {};
  return {true, static_cast<int64_t>(raw.st_size),
          static_cast<int64_t>(raw.st_mtim.tv_sec) * 1000 + raw.st_mtim.tv_nsec / 1000000};
}

std::string LocalSource::ReadRange(const std::string& path, int64_t offset, int32_t count) {
  if (offset < 0 || count < 0) throw std::invalid_argument("negative offset or count");
  const Sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) Fail("cannot open " + path);
  std::string out(static_cast<size_t>(count), '\0');
  size_t got = 0;
  // pread may return less than asked. With offset 8 and count 100 on a 10-byte file, the first
  // pass gets 2 bytes, the next gets 0, and the buffer shrinks to 2.
  while (got < out.size()) {
    ssize_t k = ::pread(fd.get(), out.data() + got, out.size() - got, offset + static_cast<int64_t>(got));
    if (k < 0) {
      if (errno == EINTR) continue;
      Fail("cannot read " + path);
    }
    if (k == 0) break;
    got += static_cast<size_t>(k);
  }
  out.resize(got);
  return out;
}

std::string LocalSource::ReadAll(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) Fail("cannot open " + path);
  std::string out;
  int64_t at = 0;
  // Ends on an empty part and not on the size from stat: a 2.5 MiB file takes four reads, the last
  // one empty.
  for (;;) {
    std::string part = ReadRange(path, at, 1 << 20);
    if (part.empty()) break;
    at += static_cast<int64_t>(part.size());
    out += part;
  }
  return out;
}

void LocalSource::Write(const std::string& path, const std::string& bytes) {
  struct stat st {};
  // lstat sees the link itself, so a dangling link does not pass for a new file.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) Fail("cannot write " + path);
    // A new file, made here and nowhere else: a link planted in the meantime fails.
    Sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) Fail("cannot create " + path);
    WriteAllTo(std::move(fd), bytes, "cannot write " + path);
    return;
  }
  // The document is what a link points at; the side file goes beside that file.
  std::string target = path;
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    target = fs::canonical(path, ec).string();
    // Refills st from the file behind the link; its type, owner and mode are what the steps below
    // use.
    if (ec || ::stat(target.c_str(), &st) != 0) Fail("cannot write " + path);
  }
  if (!S_ISREG(st.st_mode)) {
    // No system call failed here, so errno is set by hand for Fail().
    errno = EINVAL;
    Fail("not a regular file: " + path);
  }
  std::string side = target + SideSuffix;
  bool replaced = false;
  try {
    Sys::UniqueFd fd(OpenSideFile(side, 0600));
    // The side file takes the target's owner and mode before it gets the content.
    if (fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
      // Only the owner's rights matter to a person who cannot give the file away.
    }
    // Comes after fchown, which may clear the setuid and setgid bits. The mask drops the file
    // type: 0100640 becomes 0640.
    fchmod(fd.get(), st.st_mode & 07777);
    WriteAllTo(std::move(fd), bytes, "cannot write " + side);
    // Renamed only after the content is written, synced and closed, so the target's name never
    // leads to a half-written side file.
    replaced = ::rename(side.c_str(), target.c_str()) == 0;
  } catch (const std::system_error&) {
  }
  if (replaced) return;
  std::error_code ec;
  // Does not follow a link, and leaves a directory at that name alone.
  if (fs::symlink_status(side, ec).type() == fs::file_type::regular) fs::remove(side, ec);
  // Without O_CREAT the existing file is reused, which keeps its owner and mode.
  Sys::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!fd) Fail("cannot write " + target);
  WriteAllTo(std::move(fd), bytes, "cannot write " + target);
}

std::string MemorySource::ReadRange(const std::string&, int64_t offset, int32_t count) {
  if (offset < 0 || count < 0) throw std::invalid_argument("negative offset or count");
  // Clamping the start first keeps the subtraction below from wrapping: for 10 bytes, offset 50
  // gives at = 10 and an empty result.
  size_t at = std::min<size_t>(static_cast<size_t>(offset), data_.size());
  return data_.substr(at, std::min<size_t>(static_cast<size_t>(count), data_.size() - at));
}

void MemorySource::Write(const std::string&, const std::string&) {
  throw std::logic_error(Lang::Tr("이 문서는 읽기 전용입니다."));
}

}  // namespace Pylonar::Sftp
