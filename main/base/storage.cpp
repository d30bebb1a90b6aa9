// The data-folder part of the vault: where the files live, and the atomic writer.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <system_error>
#include <ctime>
#include <vector>

#include "main/base/local_time.h"
#include "main/base/storage.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/utf.h"
#include "platform/paths.h"

namespace Pylonar::Base {
namespace fs = std::filesystem;

namespace {

struct FolderState {
  bool portable = false;
  fs::path dataFolder;
  fs::path legacyFolder;
  std::array<uint8_t, 17> entropy{};
};

const FolderState& State() {
  // Computed once, on first use; fixed for the life of the process. Never destroyed: threads
  // that log while the process ends still read it.
  static const FolderState& state = *new FolderState([] {
    FolderState s;
    fs::path programDir = Sys::ProgramDir();
    std::error_code ec;
    s.portable = !programDir.empty() && fs::is_regular_file(programDir / Storage::PortableMarkerName, ec);
    s.dataFolder = s.portable ? programDir / Storage::PortableFolderName : Sys::DataHome() / Storage::ProfileFolderName;
    s.legacyFolder = Sys::HomeDir() / Storage::LegacyFolderName;
    static constexpr char Entropy[] = "Pylonar.vault.key";
    static_assert(sizeof(Entropy) - 1 == 17);
    for (size_t i = 0; i < s.entropy.size(); ++i) s.entropy[i] = static_cast<uint8_t>(Entropy[i]);
    return s;
  }());
  return state;
}

// A temporary name of its own for each write: <name>.tmp.<pid>.<16 hex digits>, so that two
// writers (threads or processes) of one file never share a temporary file.
fs::path UniqueTemp(const fs::path& path) {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = std::random_device{}() * 0x100000001ull ^ std::random_device{}();
  uint64_t x = seed + 0x9E3779B97F4A7C15ull * ++counter;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  static const char* digits = "0123456789abcdef";
  std::string tag;
  for (int i = 0; i < 16; ++i) tag += digits[(x >> (4 * i)) & 15];
  fs::path temp = path;
  temp += std::string(Storage::TempSuffix) + "." + std::to_string(::getpid()) + "." + tag;
  return temp;
}

// The writer's pid in a temporary name of `name`, or 0 when `entry` is no such name.
long TempOwner(const std::string& name, const std::string& entry) {
  const std::string prefix = name + Storage::TempSuffix + ".";
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return 0;
  std::string_view rest = std::string_view(entry).substr(prefix.size());
  size_t dot = rest.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot > 9 || rest.size() - dot - 1 != 16) return 0;
  long pid = 0;
  for (char c : rest.substr(0, dot)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Removes the temporary files of `path` that crashed writers left: those whose writer is no
// longer alive and that are older than Storage::StaleTempAge, and any older than
// Storage::AbandonedTempAge (a writer's pid may have been reused). A live writer's file is never
// touched while it writes. Failures are ignored: the files are only clutter.
void RemoveStaleTemps(const fs::path& path) {
  std::error_code ec;
  fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const std::string name = path.filename().string();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    long pid = TempOwner(name, entry);
    if (pid <= 0) continue;
    const auto age = Sys::FileAgeMs(it->path());
    if (!age) continue;
    bool dead = pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    const auto since = std::chrono::milliseconds(*age);
    if ((dead && since >= Storage::StaleTempAge) || since >= Storage::AbandonedTempAge) {
      std::error_code tec;
      if (it->is_regular_file(tec) || it->is_symlink(tec)) ::unlink(it->path().c_str());
    }
  }
}

}  // namespace

bool Storage::Portable() { return State().portable; }
const fs::path& Storage::DataFolder() { return State().dataFolder; }
const fs::path& Storage::LegacyFolder() { return State().legacyFolder; }
const std::array<uint8_t, 17>& Storage::KeyEntropy() { return State().entropy; }

bool Storage::IsValidUtf8(std::string_view text) { return Sys::IsValidUtf8(text); }

void Storage::WriteFileAtomic(const fs::path& path, std::string_view text) {
  if (!IsValidUtf8(text)) {
    throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                            "cannot encode the text of " + path.string() + " as UTF-8");
  }
  WriteBytesAtomic(path, text);
}

void Storage::WriteBytesAtomic(const fs::path& path, std::string_view bytes) {
  fs::path folder = path.parent_path();
  if (!folder.empty()) {
    // Folders made here are flushed into their parents, so that the file does not vanish
    // with its new folder at a power loss.
    std::vector<fs::path> made;
    std::error_code ec;
    for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
      made.push_back(p);
      if (p == p.parent_path()) break;
    }
    Sys::CreatePrivateDirs(folder);
    for (auto it = made.rbegin(); it != made.rend(); ++it) Sys::FsyncDir(it->parent_path());
  }

  // The fixed temporary name of earlier releases, left by an interrupted write (whatever its
  // mode), is removed; so are the temporary files of writers that died.
  fs::path legacy = path;
  legacy += TempSuffix;
  if (::unlink(legacy.c_str()) != 0 && errno != ENOENT) {
    throw fs::filesystem_error("remove stale temporary file", legacy, std::error_code(errno, std::generic_category()));
  }
  RemoveStaleTemps(path);

  const fs::path temp = UniqueTemp(path);
  try {
    Sys::WriteWholeFileSynced(temp, bytes);
    // The new file's entry must be on the disk before the rename points the name at it, and
    // the rename itself must be on the disk before the caller goes on.
    Sys::FsyncDir(folder);
    fs::rename(temp, path);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  Sys::FsyncDir(folder);
}

std::string Storage::AsideStamp() { return LocalStamp(AsideTimePattern); }

void Storage::KeepDamagedCopy(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  fs::path copy = path;
  copy += std::string(DamagedMarker) + AsideStamp();
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) throw fs::filesystem_error("cannot keep the damaged file", path, copy, ec);
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, ec);
}

}  // namespace Pylonar::Base
