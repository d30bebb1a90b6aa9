#include "main/releases/first_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "main/hosts/vault.h"
#include "platform/clock.h"

namespace Pylonar::Releases {
namespace {

// When the folder was made (its birth time; the status change time when the file system
// keeps no birth time), in Unix ms.
std::optional<int64_t> CreatedMs(const std::filesystem::path& folder) {
  struct statx sx {};
  if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_BTIME | STATX_CTIME, &sx) != 0) return std::nullopt;
  const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
  return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

void FirstRun::Run() const {
  const auto folder = Hosts::Vault::DataFolder();
  const auto marker = folder / MarkerName;
  std::error_code ec;
  if (std::filesystem::exists(marker, ec)) return;
  const auto& known = n_.knownInstall;
  const auto& get = n_.get;
  auto created = CreatedMs(folder);
  bool old = created && Sys::UnixMs() - *created >= OldFolderMs;
  if (!old && !(known && known())) {
    // A program without a cloud account has nothing to send with: the next start tries again.
    if (!get) return;
    long status = get(Address, TimeoutMs);
    if (status < 200 || status > 299) return;  // the next start tries again
  }
  Hosts::Vault::WriteFileAtomic(marker, std::to_string(Sys::UnixMs()));
}

}  // namespace Pylonar::Releases
