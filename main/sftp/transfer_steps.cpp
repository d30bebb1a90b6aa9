#include "main/sftp/transfer_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "main/base/app.h"
#include "main/base/guid.h"

namespace Pylonar::Sftp {

namespace fs = std::filesystem;
using Base::App;

LocalInStream::LocalInStream(const fs::path& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "opening " + path.string());
  struct stat st {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno ? errno : EISDIR;
    ::close(fd_);
    fd_ = -1;
    throw std::system_error(err, std::generic_category(), "reading " + path.string());
  }
  length_ = st.st_size;
  modifiedMs_ = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

LocalInStream::~LocalInStream() {
  if (fd_ >= 0) ::close(fd_);
}

size_t LocalInStream::Read(char* out, size_t n) {
  if (stopped_) throw std::system_error(ECANCELED, std::generic_category(), "upload stopped");
  if (bufPos_ >= buffer_.size()) {
    buffer_.resize(BufferSize);
    ssize_t k;
    do {
      k = ::read(fd_, buffer_.data(), BufferSize);
    } while (k < 0 && errno == EINTR);
    if (k < 0) throw std::system_error(errno, std::generic_category(), "reading the local file");
    buffer_.resize(static_cast<size_t>(k));
    bufPos_ = 0;
    if (k == 0) return 0;
  }
  size_t take = std::min(n, buffer_.size() - bufPos_);
  std::copy(buffer_.data() + bufPos_, buffer_.data() + bufPos_ + take, out);
  bufPos_ += take;
  pos_ += take;
  return take;
}

void LocalInStream::Seek(uint64_t position) {
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0)
    throw std::system_error(errno, std::generic_category(), "seeking the local file");
  pos_ = position;
  buffer_.clear();
  bufPos_ = 0;
}

void TransferSteps::ListLocal(const fs::path& path, const std::string& relative, FileList& list) {
  try {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
      list.emplace_back(relative, static_cast<int64_t>(fs::file_size(path)));
      return;
    }
    if (!fs::is_directory(path, ec)) return;
    for (const auto& child : fs::directory_iterator(path))
      ListLocal(child.path(), relative + "/" + child.path().filename().string(), list);
  } catch (const std::exception&) {
    // The walk of this path ends with what it collected.
  }
}

bool TransferSteps::UsableLocalName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::optional<fs::path> TransferSteps::DownloadTarget(const fs::path& folder, const std::string& relative) {
  const fs::path root = fs::absolute(folder).lexically_normal();
  if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string::npos) return std::nullopt;
  const fs::path target = (root / relative).lexically_normal();
  std::string rootText = root.string();
  while (rootText.size() > 1 && rootText.back() == '/') rootText.pop_back();
  const std::string prefix = rootText == "/" ? rootText : rootText + "/";
  const std::string text = target.string();
  // Case-sensitive, as the local file system is; the root itself is no file target.
  if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  if (text.back() == '/') return std::nullopt;
  return target;
}

void TransferSteps::CollectRemote(SftpClient& client, const Entry& entry, const std::string& relative,
                                  RemoteList& list, const std::string& limitText, size_t limit) {
  if (list.size() > limit) throw std::runtime_error(limitText);
  const Attributes& a = entry.Attrs;
  if (a.IsDirectory() && !a.IsSymlink()) {
    for (const Entry& child : client.ListDirectory(entry.FullName)) {
      if (child.Name == "." || child.Name == "..") continue;
      if (!UsableLocalName(child.Name)) continue;
      CollectRemote(client, child, relative + "/" + child.Name, list, limitText, limit);
    }
    return;
  }
  if (a.IsRegular()) {
    list.emplace_back(relative, entry);
    return;
  }
  if (a.IsSymlink()) {
    try {
      Entry target = client.Get(entry.FullName);
      if (target.Attrs.IsRegular()) {
        target.Name = entry.Name;
        target.FullName = entry.FullName;
        list.emplace_back(relative, target);
      }
    } catch (const Ssh::SshError&) {
      throw;  // the connection broke: the whole run fails
    } catch (const std::exception& e) {
      App::Log("sftp download: link not resolved: " + entry.FullName + " | " + e.what());
    }
  }
}

std::string TransferSteps::FreeName(const std::string& name, const std::function<bool(const std::string&)>& isFree) {
  std::string stem = name, ext;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0 && dot + 1 < name.size()) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (int n = 1; n <= FreeNameLimit; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    if (isFree(candidate)) return candidate;
  }
  return stem + " (" + Base::NewGuid() + ")" + ext;
}

void TransferSteps::MarkDownloaded(const fs::path& path, const std::string& origin) {
  if (::setxattr(path.c_str(), OriginAttribute, origin.data(), origin.size(), 0) != 0)
    App::Log(std::string("sftp download: origin not recorded: ") + std::generic_category().message(errno));
}

namespace {

void AddUp(SftpClient& client, const std::string& path, int64_t limit, TransferSteps::FolderTotal& total) {
  const std::vector<Entry> entries = client.ListDirectory(path);
  for (const Entry& e : entries) {
    if (e.Name == "." || e.Name == "..") continue;
    if (total.Files + total.Folders > limit) {
      total.Limited = true;
      return;
    }
    if (e.Attrs.IsSymlink()) continue;
    if (e.Attrs.IsDirectory()) {
      ++total.Folders;
      AddUp(client, e.FullName, limit, total);
    } else if (e.Attrs.IsRegular()) {
      ++total.Files;
      total.Bytes += static_cast<int64_t>(e.Attrs.Size.value_or(0));
    }
  }
}

}  // namespace

TransferSteps::FolderTotal TransferSteps::FolderSize(SftpClient& client, const std::string& path, int64_t limit) {
  FolderTotal total;
  AddUp(client, path, limit, total);
  return total;
}

uint32_t TransferSteps::AppliedMode(uint32_t current, uint32_t chosen) { return (current & 07000) | (chosen & 0777); }

}  // namespace Pylonar::Sftp
