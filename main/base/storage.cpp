// The data-folder part of the vault: where the files live, and the atomic writer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "main/base/storage.h"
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
  // Computed once, on first use; fixed for the life of the process.
  static const FolderState state = [] {
    FolderState s;
    fs::path programDir = Sys::ProgramDir();
    std::error_code ec;
    s.portable = !programDir.empty() && fs::is_regular_file(programDir / Storage::PortableMarkerName, ec);
    s.dataFolder = s.portable ? programDir / Storage::PortableFolderName : Sys::DataHome() / Storage::ProfileFolderName;
    s.legacyFolder = Sys::HomeDir() / Storage::LegacyFolderName;
    static constexpr char kEntropy[] = "Pylonar.vault.key";
    static_assert(sizeof(kEntropy) - 1 == 17);
    for (size_t i = 0; i < s.entropy.size(); ++i) s.entropy[i] = static_cast<uint8_t>(kEntropy[i]);
    return s;
  }();
  return state;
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

  fs::path temp = path;
  temp += TempSuffix;
  // A temporary file left by an interrupted write (whatever its mode) is replaced by a new
  // private one.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    throw fs::filesystem_error("remove stale temporary file", temp, std::error_code(errno, std::generic_category()));
  }
  Sys::WriteWholeFileSynced(temp, text);
  // The new file's entry must be on the disk before the rename points the name at it, and
  // the rename itself must be on the disk before the caller goes on.
  Sys::FsyncDir(folder);
  fs::rename(temp, path);
  Sys::FsyncDir(folder);
}

}  // namespace Pylonar::Base
