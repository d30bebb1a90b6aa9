/*
 * Stores a JSON object in a file that several processes may use. Load reads under a shared lock,
 * while Update holds an exclusive one across its read, change and write, so that concurrent
 * updates don't overwrite each other. The new text goes to a temporary file that is then renamed
 * over the old one.
 */
#include "platform/keystore/key_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/files.h"
#include "platform/unique_fd.h"

namespace Pylonar::Sys {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Takes the lock of the lock file; its owner's close releases it.
bool Lock(const UniqueFd& fd, int how) {
  if (!fd) return false;
  while (::flock(fd.get(), how) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The lock needs a file of its own: Update's rename puts a new inode at the store's path, and a
// lock on the old inode would not exclude those who open the new one.
fs::path LockPath(const fs::path& file) { return fs::path(file.string() + ".lock"); }

bool MakeDirs(const fs::path& dir, unsigned mode) {
  if (dir.empty()) return true;
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir && !MakeDirs(parent, mode)) return false;
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return false;
  ::chmod(dir.c_str(), mode);  // mkdir applies the umask
  return true;
}

// Parses the document; none when the text is not a JSON object.
std::optional<Json> Parse(const std::string& text) {
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

}  // namespace

KeyStore::KeyStore(fs::path file, KeyStoreOptions options) : file_(std::move(file)), options_(options) {}

int KeyStore::OpenLock(bool create) const {
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  int fd = ::open(LockPath(file_).c_str(), flags, options_.fileMode);
  // flock works on a read-only descriptor too, so a reader without write access can still lock.
  if (fd < 0 && !create && errno == EACCES) fd = ::open(LockPath(file_).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  return fd;
}

Json KeyStore::Load() const {
  const UniqueFd lock(OpenLock(false));
  // A store that was never written has no lock file yet; its (missing) file reads as empty.
  if (lock) Lock(lock, LOCK_SH);
  auto text = ReadWholeFile(file_);
  if (!text) return Json::object();
  return Parse(*text).value_or(Json::object());
}

bool KeyStore::Update(const std::function<void(Json&)>& change) {
  if (!MakeDirs(file_.parent_path(), options_.dirMode)) return false;
  const UniqueFd lock(OpenLock(true));
  if (!Lock(lock, LOCK_EX)) return false;

  Json doc = Json::object();
  bool bad = false;
  std::string before;
  if (auto text = ReadWholeFile(file_)) {
    before = *text;
    if (auto parsed = Parse(*text)) doc = std::move(*parsed);
    else bad = !text->empty();
  }
  // Runs with the lock held: calling Load or Update on this store from inside it would wait
  // forever, since flock treats each open as a separate holder. If it throws, the file stays as it
  // was.
  change(doc);
  std::string after = doc.dump(2) + "\n";
  if (!bad && after == before) return true;

  std::error_code ec;
  // Text that isn't a JSON object is set aside as .bad; an empty file just counts as an empty
  // store.
  if (bad) fs::rename(file_, fs::path(file_.string() + ".bad"), ec);
  fs::path tmp = fs::path(file_.string() + ".tmp");
  try {
    fs::remove(tmp, ec);
    WriteWholeFileSynced(tmp, after);
    // Done before the rename, so the mode is set by the time the file gets its final name.
    if (options_.fileMode != PrivateFileMode) ::chmod(tmp.c_str(), options_.fileMode);
    fs::rename(tmp, file_);
    FsyncDir(file_.parent_path());
  } catch (const std::exception&) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

bool KeyStore::Remove() {
  std::error_code ec;
  {
    const UniqueFd lock(OpenLock(false));
    if (lock) Lock(lock, LOCK_EX);
    fs::remove(file_, ec);
    fs::remove(fs::path(file_.string() + ".tmp"), ec);
  }
  fs::remove(LockPath(file_), ec);
  // Judged by what is left, so removing a store that never existed succeeds.
  return !fs::exists(file_, ec) && !fs::exists(LockPath(file_), ec);
}

}  // namespace Pylonar::Sys
