/*
 * Supplies the building blocks of a transfer run: a buffered, stoppable local reader, listings of
 * local and remote trees, and checks and choices for local names. The two remote walks share a
 * stack of listed folders and one depth test, but treat an excess differently: collecting throws,
 * adding up returns a partial total marked as limited. Collected relative names are built from
 * server names, so DownloadTarget is the check that turns one into a local path.
 */
#include "main/ssh/sftp/transfer_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "main/base/app.h"
#include "main/base/guid.h"
#include "main/base/lang.h"

namespace Pylonar::Sftp {

namespace fs = std::filesystem;
using Base::App;
using Base::Lang;

LocalInStream::LocalInStream(const fs::path& path) {
  fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd_) throw std::system_error(errno, std::generic_category(), "opening " + path.string());
  struct stat st {};
  if (fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno ? errno : EISDIR;
    fd_.reset();
    throw std::system_error(err, std::generic_category(), "reading " + path.string());
  }
  // Length and time are a snapshot from opening; later changes to the file do not show in them. A
  // time of 5 s and 250000000 ns becomes 5250 ms.
  length_ = st.st_size;
  modifiedMs_ = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

LocalInStream::~LocalInStream() = default;

size_t LocalInStream::Read(char* out, size_t n) {
  // A stop only sets the flag and leaves the descriptor open, so a read already under way finishes
  // and the next call fails.
  if (stopped_) throw std::system_error(ECANCELED, std::generic_category(), "upload stopped");
  // The buffer must be drained first, or bytes still held in it would be overtaken.
  if (bufPos_ >= buffer_.size() && n >= BufferSize) {
    // A large read goes straight into `out`.
    ssize_t k;
    do {
      k = ::read(fd_.get(), out, n);
    } while (k < 0 && errno == EINTR);
    if (k < 0) throw std::system_error(errno, std::generic_category(), "reading the local file");
    pos_ += static_cast<uint64_t>(k);
    return static_cast<size_t>(k);
  }
  if (bufPos_ >= buffer_.size()) {
    buffer_.resize(BufferSize);
    ssize_t k;
    do {
      k = ::read(fd_.get(), buffer_.data(), BufferSize);
    } while (k < 0 && errno == EINTR);
    if (k < 0) throw std::system_error(errno, std::generic_category(), "reading the local file");
    buffer_.resize(static_cast<size_t>(k));
    bufPos_ = 0;
    // End of file; the buffer is left empty, so a later call asks the system again.
    if (k == 0) return 0;
  }
  // May return fewer bytes than asked: with 100 left in the buffer and n = 4096 the caller gets
  // 100 and has to call again.
  size_t take = std::min(n, buffer_.size() - bufPos_);
  std::copy(buffer_.data() + bufPos_, buffer_.data() + bufPos_ + take, out);
  bufPos_ += take;
  pos_ += take;
  return take;
}

void LocalInStream::Seek(uint64_t position) {
  if (::lseek(fd_.get(), static_cast<off_t>(position), SEEK_SET) < 0)
    throw std::system_error(errno, std::generic_category(), "seeking the local file");
  // pos_ counts bytes handed out, while the descriptor runs ahead by what is buffered: after a
  // 10-byte read of a large file they can be 10 and 4096. The buffer is dropped so that old bytes
  // are not served at the new position.
  pos_ = position;
  buffer_.clear();
  bufPos_ = 0;
}

// Each recursive call catches its own errors, so an unreadable subfolder does not end the walk of
// its siblings. Anything that is neither a regular file nor a folder is passed over.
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

// The limit is in bytes, not characters: 100 Hangul syllables take 300 bytes in UTF-8 and are
// refused.
bool TransferSteps::UsableLocalName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > LocalNameLimit) return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Normalises first, so that ".." is resolved, then compares text: under /tmp/dl, "sub/../c.txt"
// gives /tmp/dl/c.txt, while "../dl2/x" becomes /tmp/dl2/x and yields nothing.
std::optional<fs::path> TransferSteps::DownloadTarget(const fs::path& folder, const std::string& relative) {
  const fs::path root = fs::absolute(folder).lexically_normal();
  if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string::npos) return std::nullopt;
  const fs::path target = (root / relative).lexically_normal();
  std::string rootText = root.string();
  while (rootText.size() > 1 && rootText.back() == '/') rootText.pop_back();
  // The closing slash keeps out siblings such as /tmp/dl2. A root of "/" already ends in one; a
  // second would match no target.
  const std::string prefix = rootText == "/" ? rootText : rootText + "/";
  const std::string text = target.string();
  // Case-sensitive, as the local file system is; the root itself is no file target.
  if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  // A name like "sub/" keeps its slash through normalising and means a folder, not a file.
  if (text.back() == '/') return std::nullopt;
  return target;
}

namespace {

// One listed folder of a walk and how far its entries are taken.
struct Level {
  std::vector<Entry> entries;
  size_t next = 0;
  std::string relative;
};

// Callers pass the depth the stack would have after the push, so 256 folders can be open and the
// 257th is refused.
bool TooDeep(size_t depth, const std::string& path) {
  return depth > size_t(TransferSteps::WalkDepthLimit) || path.size() > TransferSteps::WalkPathLimit;
}

}  // namespace

void TransferSteps::CollectRemote(SftpClient& client, const Entry& top, const std::string& topRelative,
                                  RemoteList& list, size_t limit) {
  // Depth first without recursion: `levels` holds the folders being walked, outermost first.
  std::vector<Level> levels;
  const Entry* entry = &top;
  std::string relative = topRelative;
  for (;;) {
    if (entry) {
      // Tested before each entry, folders included, so limit + 1 files can be held: with 20000,
      // the 20001st is still added and whatever entry follows throws.
      if (list.size() > limit)
        throw std::runtime_error(Lang::TrFormat("한 번에 받을 수 있는 파일은 {0}개까지입니다. {1}에서 멈췄고 아무것도 받지 않았습니다",
                                                int64_t(limit), relative));
      const Attributes& a = entry->Attrs;
      if (a.IsDirectory() && !a.IsSymlink()) {
        if (TooDeep(levels.size() + 1, entry->FullName))
          throw std::runtime_error(Lang::TrFormat(
              "{0} 폴더는 {1}단계보다 깊거나 경로가 너무 길어 받을 수 없습니다. 아무것도 받지 않았습니다",
              relative, int64_t(WalkDepthLimit)));
        levels.push_back(Level{client.ListDirectory(entry->FullName), 0, relative});
      } else if (a.IsRegular()) {
        list.emplace_back(relative, *entry);
      } else if (a.IsSymlink()) {
        try {
          Entry target = client.Get(entry->FullName);
          if (target.Attrs.IsRegular()) {
            // The entry keeps the link's name and path but has the target's attributes, so the
            // size is that of the real file.
            target.Name = entry->Name;
            target.FullName = entry->FullName;
            list.emplace_back(relative, target);
          }
        } catch (const Ssh::SshError&) {
          throw;  // the connection broke: the whole run fails
        } catch (const std::exception& e) {
          App::Log("sftp download: link not resolved: " + entry->FullName + " | " + e.what());
        }
      }
    }
    // The next entry: the next usable child of the innermost folder not yet done.
    entry = nullptr;
    while (!levels.empty() && !entry) {
      Level& level = levels.back();
      if (level.next == level.entries.size()) {
        // Frees the entries of this folder; `entry` was cleared above, so nothing points into
        // them.
        levels.pop_back();
        continue;
      }
      const Entry& child = level.entries[level.next++];
      // Skipping a folder here also skips everything below it.
      if (!UsableLocalName(child.Name)) continue;  // "." and ".." among them
      entry = &child;
      relative = level.relative + "/" + child.Name;
    }
    if (!entry) return;
  }
}

// Numbering starts at (1) and `name` itself is not offered to `isFree`, so call this once the
// plain name is known to be taken.
std::string TransferSteps::FreeName(const std::string& name, const std::function<bool(const std::string&)>& isFree) {
  std::string stem = name, ext;
  const size_t dot = name.rfind('.');
  // Only the last dot splits, giving "archive.tar (1).gz". A leading or trailing dot starts no
  // extension: ".bashrc" becomes ".bashrc (1)".
  if (dot != std::string::npos && dot != 0 && dot + 1 < name.size()) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (int n = 1; n <= FreeNameLimit; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    if (isFree(candidate)) return candidate;
  }
  // With all 9999 numbers taken a fresh GUID is used, without asking `isFree`.
  return stem + " (" + Base::NewGuid() + ")" + ext;
}

void TransferSteps::MarkDownloaded(const fs::path& path, const std::string& origin) {
  if (::setxattr(path.c_str(), OriginAttribute, origin.data(), origin.size(), 0) != 0)
    App::Log(std::string("sftp download: origin not recorded: ") + std::generic_category().message(errno));
}

TransferSteps::FolderTotal TransferSteps::FolderSize(SftpClient& client, const std::string& path, int64_t limit) {
  FolderTotal total;
  // Depth first without recursion; each listing is read whole before it is walked.
  std::vector<Level> levels;
  levels.push_back(Level{client.ListDirectory(path), 0, {}});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      levels.pop_back();
      continue;
    }
    const Entry& e = level.entries[level.next++];
    if (e.Name == "." || e.Name == "..") continue;
    // Tested before the entry is counted: with a limit of 10 the total reaches 11, and the next
    // entry, even a link, ends the walk.
    if (total.Files + total.Folders > limit) {
      total.Limited = true;
      break;
    }
    if (e.Attrs.IsSymlink()) continue;
    if (e.Attrs.IsDirectory()) {
      ++total.Folders;
      // The folder is already counted here, so one that is too deep appears in Folders though its
      // content does not.
      if (TooDeep(levels.size() + 1, e.FullName)) {
        total.Limited = true;
        break;
      }
      std::vector<Entry> children = client.ListDirectory(e.FullName);
      levels.push_back(Level{std::move(children), 0, {}});  // moves `level`: neither it nor `e` is used after
    } else if (e.Attrs.IsRegular()) {
      ++total.Files;
      total.Bytes += static_cast<int64_t>(e.Attrs.Size.value_or(0));
    }
  }
  return total;
}

// File type bits drop out as well: current 0104755 with chosen 0700 gives 04700.
uint32_t TransferSteps::AppliedMode(uint32_t current, uint32_t chosen) { return (current & 07000) | (chosen & 0777); }

}  // namespace Pylonar::Sftp
