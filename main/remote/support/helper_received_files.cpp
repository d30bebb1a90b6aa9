// Files the host sends: each written to a private temporary file as it comes, then held until
// the person saves or declines it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "main/base/app.h"
#include "main/base/guid.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/storage.h"
#include "main/remote/support/helper_received_files.h"
#include "main/remote/support/support_helper.h"
#include "main/remote/support/helper_protocol.h"
#include "main/link/server.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace Pylonar::Companion {

namespace C = ChannelProtocol;
namespace fs = std::filesystem;
using Base::App;
using Base::Lang;
using nlohmann::json;

namespace {

void Log(const std::string& line) { App::Log("support files: " + line); }
// Where a saved file came from, kept the way this system marks downloaded files.
constexpr const char* OriginAttribute = "user.xdg.origin.url";
constexpr const char* OriginText = "pylonar-support:";
// The received files' folder under the user's runtime folder (or, without one, the data folder).
constexpr const char* TempFolderName = "pylonar-support";

// Makes the folder private to this user: created 0700 when missing; refused when it is a link,
// not a folder, or another user's; its mode narrowed to 0700 when it is ours.
void MakePrivateFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("the folder for received files cannot be made");
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    throw std::runtime_error("the folder for received files is not this user's own");
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    throw std::runtime_error("the folder for received files cannot be made private");
}

// A new file of this user only; never an existing file or a link.
int CreatePrivateFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// A file's id, as a chunk's four bytes can name it: a larger number, a negative one, a fraction
// or a text names no file (it never wraps onto another file's id). A message without one means
// the first file, 0.
std::optional<uint32_t> FileId(const json& m) {
  if (!Base::JsonFields::Has(m, C::IdKey)) return 0;
  const auto id = Base::JsonFields::Whole(m, C::IdKey);
  if (!id || *id < 0 || *id > int64_t{UINT32_MAX}) return std::nullopt;
  return static_cast<uint32_t>(*id);
}

// Copies a received file to `target` (made new, never replacing one); false on failure, with
// nothing left at the target.
bool CopyNew(const std::string& from, const std::string& target) {
  Sys::UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return false;
  Sys::UniqueFd out(CreatePrivateFile(target));
  bool ok = out.valid();
  uint8_t buf[65536];
  while (ok) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = Sys::WriteAll(out.get(), buf, static_cast<size_t>(n));
  }
  in.reset();
  const bool made = out.valid();
  if (made && ::close(out.release()) != 0) ok = false;  // a copy is whole only when its close succeeds
  if (!ok && made) ::unlink(target.c_str());
  return ok;
}

std::string SafeName(const std::string& name) { return Link::PylonarLink::SafeFileName(name); }
void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

struct HelperReceivedFiles::Incoming {
  void Close() { fd.reset(); }
  Sys::UniqueFd fd;  // made with O_EXCL|O_NOFOLLOW, mode 0600, in the private folder
  std::string tempPath, name;
  int64_t size = -1, received = 0;
  int lastPercent = -1;
};

HelperReceivedFiles::HelperReceivedFiles(SupportHelper& helper) : helper_(helper) {}
HelperReceivedFiles::~HelperReceivedFiles() = default;

std::string HelperReceivedFiles::TempFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  fs::path base = runtime && *runtime == '/' ? fs::path(runtime) : Base::Storage::DataFolder();
  return (base / TempFolderName).string();
}

std::vector<HelperReceivedFiles::Pending> HelperReceivedFiles::PendingFiles() const {
  std::lock_guard lock(pendingLock_);
  return pending_;
}

std::vector<std::pair<std::string, std::string>> HelperReceivedFiles::SavedFiles() const {
  std::lock_guard lock(savedLock_);
  return saved_;
}

std::shared_ptr<HelperFileQueue> HelperReceivedFiles::OpenQueue() {
  auto queue = std::make_shared<HelperFileQueue>(QueueSize);
  std::shared_ptr<HelperFileQueue> old;
  {
    std::lock_guard lock(queueLock_);
    old = std::exchange(queue_, queue);
  }
  if (old) old->Close();
  return queue;
}

void HelperReceivedFiles::CloseQueue() {
  std::shared_ptr<HelperFileQueue> queue;
  {
    std::lock_guard lock(queueLock_);
    queue = std::move(queue_);
  }
  if (queue) queue->Close();
}

bool HelperReceivedFiles::Offer(std::vector<uint8_t> message) {
  std::shared_ptr<HelperFileQueue> queue;
  {
    std::lock_guard lock(queueLock_);
    queue = queue_;
  }
  return queue && queue->Offer(std::move(message));
}

void HelperReceivedFiles::ReceiveLoop(uint32_t generation, std::shared_ptr<HelperFileQueue> queue) {
  while (helper_.Generation() == generation) {
    auto message = queue->Take();
    if (!message) break;
    try {
      if ((*message)[0] == C::HostChunkKind) {
        OnFileChunk(*message);
        continue;
      }
      json m = Base::JsonFields::ReadOrThrow<json>(Base::JsonFields::AsText(*message).substr(1));
      const std::string type = m.value(C::TypeKey, "");
      const auto read = FileId(m);
      if (!read) {
        Log("a file message (" + type.substr(0, 32) + ") with an id no chunk can carry was dropped");
        continue;
      }
      const uint32_t id = *read;
      if (type == C::FileOffer) {
        OnFileStart(id, m.value(C::NameKey, ""), Base::JsonFields::Int64(m, C::SizeKey, -1));
      } else if (type == C::FileEnd) {
        OnFileEnd(id, true);
      } else if (type == C::FileAbort) {
        OnFileEnd(id, false);
      }
    } catch (const std::exception& e) {
      Log(std::string("a file message failed: ") + e.what());
    }
  }
  std::vector<uint32_t> open;
  for (auto& [id, file] : incoming_) open.push_back(id);
  for (uint32_t id : open) OnFileEnd(id, false);
}

void HelperReceivedFiles::OnFileStart(uint32_t id, const std::string& rawName, int64_t size) {
  const std::string name = SafeName(rawName);
  auto refuse = [&] { helper_.Notify(Lang::TrFormat("{0}을(를) 받지 않았습니다.", name)); };
  if (size > SupportHelper::LargestFile || incoming_.count(id) != 0 || incoming_.size() >= OpenFilesMax) return refuse();
  try {
    const std::string folder = TempFolder();
    MakePrivateFolder(folder);
    int64_t pendingSum = 0;
    {
      std::lock_guard lock(pendingLock_);
      for (const auto& p : pending_) pendingSum += p.Size;
    }
    struct statvfs vfs {};
    if (statvfs(folder.c_str(), &vfs) == 0) {
      const auto free = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
      if (free < std::max<int64_t>(size, 0) + FreeSpaceKept) {
        Log("not enough room for " + name + " (" + std::to_string(size) + " bytes)");
        return refuse();
      }
    }
    if (pendingSum + std::max<int64_t>(size, 0) > PendingMax) {
      Log("too much waiting for a decision to take " + name);
      return refuse();
    }
    auto file = std::make_unique<Incoming>();
    file->tempPath = (fs::path(folder) / Base::NewGuid()).string();
    file->name = name;
    file->size = size;
    file->fd.reset(CreatePrivateFile(file->tempPath));
    if (!file->fd) throw std::runtime_error("the temporary file cannot be made");
    incoming_[id] = std::move(file);
    helper_.Notify(Lang::TrFormat("{0}을(를) 받는 중입니다.", name));
    helper_.TransferStarted(IncomingPrefix + std::to_string(id), false, name);
  } catch (const std::exception& e) {
    helper_.Notify(Lang::TrFormat("{0}을(를) 받지 못했습니다 ({1})", name, e.what()));
  }
}

void HelperReceivedFiles::OnFileChunk(const std::vector<uint8_t>& message) {
  if (message.size() < C::ChunkHeader) return;
  const uint32_t id = (uint32_t{message[1]} << 24) | (uint32_t{message[2]} << 16) | (uint32_t{message[3]} << 8) | message[4];
  auto it = incoming_.find(id);
  if (it == incoming_.end()) return;
  Incoming& file = *it->second;
  const auto n = static_cast<int64_t>(message.size() - C::ChunkHeader);
  if (file.received + n > file.size) {
    Log(file.name + " grew past its announced size");
    OnFileEnd(id, false);
    return;
  }
  if (!Sys::WriteAll(file.fd.get(), message.data() + C::ChunkHeader, static_cast<size_t>(n))) {
    Log(file.name + " could not be written to " + file.tempPath);
    OnFileEnd(id, false);
    return;
  }
  file.received += n;
  const int percent = file.size > 0 ? static_cast<int>(std::min<int64_t>(100, file.received * 100 / file.size)) : 100;
  if (percent != file.lastPercent) {
    file.lastPercent = percent;
    helper_.TransferProgress(IncomingPrefix + std::to_string(id), percent);
  }
}

void HelperReceivedFiles::OnFileEnd(uint32_t id, bool complete) {
  auto it = incoming_.find(id);
  if (it == incoming_.end()) return;
  std::unique_ptr<Incoming> file = std::move(it->second);
  incoming_.erase(it);
  file->Close();
  const std::string key = IncomingPrefix + std::to_string(id);
  if (complete && file->received == file->size) {
    if (helper_.GetPhase() == SupportHelper::Phase::Ended) {
      RemoveQuietly(file->tempPath);
      return;
    }
    // Not saved yet: the file waits for the person to save or decline it.
    const std::string text = Lang::TrFormat("상대가 {0}을(를) 보내왔습니다. 저장하거나 거절하세요.", file->name);
    // Kept before it is told, so that whoever hears of the end finds the file among the
    // pending ones.
    {
      std::lock_guard lock(pendingLock_);
      pending_.push_back(Pending{file->name, file->tempPath, file->size});
    }
    helper_.TransferEnded(key, false, text, std::nullopt);
    Log("received " + file->name + " (" + std::to_string(file->size) + " bytes)");
    helper_.Notify(text);
    helper_.Changed();
    return;
  }
  RemoveQuietly(file->tempPath);
  const std::string text = Lang::TrFormat("{0}을(를) 받지 못했습니다.", file->name);
  helper_.Notify(text);
  helper_.TransferEnded(key, false, text, std::nullopt);
}

std::string HelperReceivedFiles::FreeName(const std::string& folder, const std::string& name) {
  fs::path target = fs::path(folder) / name;
  std::error_code ec;
  const std::string stem = fs::path(name).stem().string(), ext = fs::path(name).extension().string();
  for (int n = 2; fs::exists(target, ec); ++n) target = fs::path(folder) / (stem + " (" + std::to_string(n) + ")" + ext);
  return target.string();
}

void HelperReceivedFiles::Accept(const Pending& pending) {
  {
    std::lock_guard lock(pendingLock_);
    auto it = std::find(pending_.begin(), pending_.end(), pending);
    if (it == pending_.end()) return;
    pending_.erase(it);
  }
  try {
    const fs::path folder = Base::Prefs::DownloadFolder();
    fs::create_directories(folder);
    std::string target = FreeName(folder.string(), pending.Name);
    // A hard link never replaces a file of that name; the temporary name then goes. Across
    // file systems (the runtime folder is often one of its own) the file is copied, as new.
    std::error_code linkError;
    fs::create_hard_link(pending.TempPath, target, linkError);
    if (linkError && !CopyNew(pending.TempPath, target)) throw std::runtime_error("the file cannot be saved");
    RemoveQuietly(pending.TempPath);
    const std::string origin = OriginText;
    setxattr(target.c_str(), OriginAttribute, origin.data(), origin.size(), 0);  // not every file system keeps it
    {
      std::lock_guard lock(savedLock_);
      saved_.emplace_back(pending.Name, target);
    }
    Log("saved " + pending.Name + " (" + std::to_string(pending.Size) + " bytes) in " + folder.string());
    // The helped PC says the file was sent once it was taken.
    helper_.Send(json{{C::TypeKey, C::ReplySaved}, {C::NameKey, pending.Name}});
    // The file's line first: the chat shows the notice that repeats it once.
    helper_.FileNote(Lang::TrFormat("{0}을(를) 저장했습니다.", pending.Name), false, target);
    helper_.Notify(Lang::TrFormat("{0}을(를) 저장했습니다.", pending.Name));
    helper_.Changed();
  } catch (const std::exception& e) {
    RemoveQuietly(pending.TempPath);
    helper_.Notify(Lang::TrFormat("{0}을(를) 저장하지 못했습니다 ({1})", pending.Name, e.what()));
  }
}

void HelperReceivedFiles::Decline(const Pending& pending) {
  {
    std::lock_guard lock(pendingLock_);
    auto it = std::find(pending_.begin(), pending_.end(), pending);
    if (it == pending_.end()) return;
    pending_.erase(it);
  }
  RemoveQuietly(pending.TempPath);
  Log("declined " + pending.Name);
  helper_.Send(json{{C::TypeKey, C::ReplyRefuse}, {C::NameKey, pending.Name}, {C::ReasonKey, C::RefuseDeclinedReason}});
  helper_.Notify(Lang::TrFormat("{0}을(를) 받지 않기로 했습니다.", pending.Name));
  helper_.Changed();
}

void HelperReceivedFiles::ForgetSaved() {
  std::lock_guard lock(savedLock_);
  saved_.clear();
}

void HelperReceivedFiles::PurgePending() {
  std::vector<Pending> all;
  {
    std::lock_guard lock(pendingLock_);
    all.swap(pending_);
  }
  for (const auto& p : all) RemoveQuietly(p.TempPath);
  if (!all.empty()) Log(std::to_string(all.size()) + " undecided files deleted");
}

}  // namespace Pylonar::Companion
