#include "main/ssh/sftp/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "platform/files.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace Pylonar::Sftp {

using Base::Lang;

void Stopper::Attach(std::shared_ptr<Disposable> resource) {
  std::shared_ptr<Disposable> now;
  {
    std::lock_guard<std::mutex> lock(mu_);
    current_ = resource;
    if (stopped_ && resource) now = resource;
  }
  if (now) {
    try {
      now->Dispose();
    } catch (...) {
    }
  }
}

void Stopper::Stop() {
  std::shared_ptr<Disposable> now;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    now = current_;
  }
  if (now) {
    try {
      now->Dispose();
    } catch (...) {
    }
  }
}

int SftpWrite::ModeDigits(uint32_t mode) {
  int special = ((mode & 04000) ? 4 : 0) + ((mode & 02000) ? 2 : 0) + ((mode & 01000) ? 1 : 0);
  return special * 1000 + static_cast<int>((mode >> 6) & 7) * 100 + static_cast<int>((mode >> 3) & 7) * 10 +
         static_cast<int>(mode & 7);
}

uint32_t SftpWrite::BitsOfDigits(int digits) {
  uint32_t bits = 0;
  for (int shift = 0; shift < 12; shift += 3) {
    bits |= static_cast<uint32_t>(digits % 10 & 7) << shift;
    digits /= 10;
  }
  return bits;
}

namespace {

// Forwards progress only while the operation that owns it runs.
struct LiveProgress {
  explicit LiveProgress(const Progress& inner) : live(std::make_shared<std::atomic<bool>>(true)) {
    if (inner) {
      auto flag = live;
      wrapped = [flag, inner](uint64_t n) {
        if (flag->load()) inner(n);
      };
    }
  }
  ~LiveProgress() { live->store(false); }
  std::shared_ptr<std::atomic<bool>> live;
  Progress wrapped;
};

void RemoveQuietly(SftpClient& client, const std::string& path) {
  if (!client.IsConnected()) return;
  try {
    client.Remove(path);
  } catch (...) {
  }
}

void WriteInPlace(SftpClient& client, InStream& in, const std::string& path, uint64_t start, const Progress& progress) {
  if (!in.CanSeek()) throw std::ios_base::failure(Lang::Tr("입력을 다시 읽을 수 없어 파일을 제자리에 쓸 수 없습니다."));
  in.Seek(start);
  client.Upload(in, path, true, std::nullopt, progress);
}

}  // namespace

void SftpWrite::Save(SftpClient& client, InStream& in, const std::string& path, const Progress& progress) {
  LiveProgress live(progress);
  const Progress& report = live.wrapped;

  std::optional<Attributes> target;
  try {
    target = client.LStat(path);
  } catch (const SftpError& e) {
    if (e.Code() != Status::NoSuchFile) throw;
  }
  if (target && (target->IsSymlink() || !target->IsRegular())) {
    client.Upload(in, path, true, std::nullopt, report);
    return;
  }

  uint64_t start = in.CanSeek() ? in.Position() : 0;
  std::string temp = path + SideSuffix;
  // The new content never shows with wider rights than the old file had: the side file is
  // made with the old mode, and a side file left over by an earlier run (whose mode an
  // open would keep) goes first.
  std::optional<uint32_t> mode;
  if (target && target->Permissions) mode = *target->Permissions & 0777;
  RemoveQuietly(client, temp);
  try {
    client.Upload(in, temp, true, mode, report);
  } catch (const std::exception& e) {
    RemoveQuietly(client, temp);
    if (IsPermissionDenied(e) && target) {
      WriteInPlace(client, in, path, start, report);
      return;
    }
    throw;
  }

  auto renameFailed = [&](std::exception_ptr error) {
    if (!client.IsConnected()) std::rethrow_exception(error);
    RemoveQuietly(client, temp);
    WriteInPlace(client, in, path, start, report);
  };
  try {
    client.PosixRename(temp, path);
  } catch (const std::exception& e) {
    if (IsPermissionDenied(e) || !client.IsConnected()) {
      renameFailed(std::current_exception());
      return;
    }
    // No replacing rename: the old file steps aside under a name of its own, the new one
    // takes its place, and only then is the old one removed. A link lost in between leaves
    // both files on the server, never neither.
    std::string aside = path + SideSuffix + ".old";
    try {
      if (target) {
        RemoveQuietly(client, aside);
        client.Rename(path, aside);
      }
      try {
        client.Rename(temp, path);
      } catch (...) {
        if (target && client.IsConnected()) {
          try {
            client.Rename(aside, path);
          } catch (...) {
          }
        }
        throw;
      }
      if (target) RemoveQuietly(client, aside);
    } catch (const std::exception&) {
      renameFailed(std::current_exception());
      return;
    }
  }

  if (target && target->Permissions) {
    try {
      client.SetPermissions(path, BitsOfDigits(ModeDigits(*target->Permissions)));
    } catch (...) {
    }
  }
}

namespace {

// The local side file of a download; a stop closes it and the next write fails.
class SideFile : public Disposable {
 public:
  explicit SideFile(int fd) : fd_(fd) {}
  ~SideFile() override { Dispose(); }
  void Write(const char* data, size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!fd_) throw std::system_error(ECANCELED, std::generic_category(), "download stopped");
    if (!Sys::WriteAll(fd_.get(), data, n))
      throw std::system_error(errno, std::generic_category(), "writing the downloaded file");
  }
  void Dispose() override {
    std::lock_guard<std::mutex> lock(mu_);
    fd_.reset();
  }
  bool Open() {
    std::lock_guard<std::mutex> lock(mu_);
    return fd_.valid();
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!fd_) throw std::system_error(ECANCELED, std::generic_category(), "download stopped");
    // Closed here, not by the owner, so that a failure to close is reported.
    const int rc = ::close(fd_.release());
    if (rc != 0) throw std::system_error(errno, std::generic_category(), "closing the downloaded file");
  }

 private:
  std::mutex mu_;
  Sys::UniqueFd fd_;
};

}  // namespace

// Opens `side` for writing without following a link planted there: a link or anything
// else but a regular file in its place is removed first. An existing side file is truncated
// and reused. `mode` is applied even to a reused file.
int OpenSideFile(const std::filesystem::path& side, unsigned mode) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Sys::UniqueFd fd(::open(side.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd) {
      struct stat st {};
      if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        fchmod(fd.get(), mode);
        return fd.release();
      }
      fd.reset();
      errno = EEXIST;
    }
    if (attempt == 0 && (errno == ELOOP || errno == EEXIST || errno == EISDIR || errno == ENXIO)) {
      if (::unlink(side.c_str()) != 0 && ::rmdir(side.c_str()) != 0) break;
      continue;
    }
    break;
  }
  throw std::system_error(errno, std::generic_category(), "cannot create " + side.string());
}

void SftpRead::Download(SftpClient& client, const Entry& entry, const std::filesystem::path& localPath, Stopper& stopper,
                        const Progress& progress) {
  std::filesystem::path side = localPath.string() + SideSuffix;
  // A replaced file keeps the rights it had; a new one gets the usual rights.
  mode_t mode = 0666 & ~Sys::ProcessUmask();
  struct stat old {};
  if (::lstat(localPath.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;

  LiveProgress live(progress);
  std::shared_ptr<SideFile> file;
  try {
    file = std::make_shared<SideFile>(OpenSideFile(side, mode));
    stopper.Attach(file);
    client.Download(entry.FullName, [&](const char* d, size_t n) { file->Write(d, n); }, live.wrapped);
    live.live->store(false);
    file->Finish();
    stopper.Attach(nullptr);
    std::filesystem::rename(side, localPath);
  } catch (...) {
    live.live->store(false);
    if (file) file->Dispose();
    stopper.Attach(nullptr);
    std::error_code ec;
    std::filesystem::remove(side, ec);
    throw;
  }
  if (entry.Attrs.MTime) {
    struct timespec times[2];
    times[0].tv_sec = entry.Attrs.ATime.value_or(*entry.Attrs.MTime);
    times[0].tv_nsec = 0;
    times[1].tv_sec = *entry.Attrs.MTime;
    times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, localPath.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

void SftpRead::SetRemoteTime(SftpClient& client, const std::string& path, int64_t unixSeconds) {
  try {
    Attributes now = client.Stat(path);
    Attributes set;
    set.ATime = now.ATime.value_or(static_cast<uint32_t>(unixSeconds));
    set.MTime = static_cast<uint32_t>(unixSeconds);
    client.SetStat(path, set);
  } catch (const std::exception& e) {
    Base::App::Log(std::string(TimeLogPrefix) + e.what());
  }
}

ClashRule::Choice ClashRule::Decide(const Question& q) {
  std::optional<Choice> pick;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (dismissed_) return Choice::Skip;
    pick = remembered_;
  }
  if (!pick) {
    // Asked without the lock: the dialog runs on the UI thread while this worker waits.
    std::optional<Answer> answer = ask_ ? ask_(q) : std::nullopt;
    std::lock_guard<std::mutex> lock(mu_);
    if (!answer) {
      dismissed_ = true;
      return Choice::Skip;
    }
    pick = answer->Pick;
    if (answer->ForAll) remembered_ = pick;
  }
  if (*pick == Choice::Newer) return q.SourceTimeMs - q.TargetTimeMs > 2000 ? Choice::Overwrite : Choice::Skip;
  return *pick;
}

}  // namespace Pylonar::Sftp
