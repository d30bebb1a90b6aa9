// A game's main executable (with a cache), the icon messages of the visible games, and the
// folders on this PC's drives that look like games the scanners missed.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "main/base/platform_hooks.h"
#include "main/base/sealing.h"
#include "main/serve/games/game_library.h"
#include "platform/text.h"

namespace Pylonar::Games {

namespace fs = std::filesystem;
using Base::Platform;

namespace {

struct Caches {
  std::mutex exeLock;
  std::map<std::string, std::optional<std::string>> exes;
  std::mutex iconLock;
  std::map<std::string, std::pair<std::optional<std::string>, fs::file_time_type>> icons;  // lower-case path
};

Caches& C() {
  static Caches* c = new Caches;
  return *c;
}

bool Hidden(const fs::path& p) {
  const std::string n = p.filename().string();
  return !n.empty() && n[0] == '.';
}

void Walk(const fs::path& folder, int depth, int64_t minBytes, std::optional<std::string>& best, uintmax_t& bestSize) {
  std::error_code ec;
  std::vector<fs::directory_entry> files, folders;
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (Hidden(it->path())) continue;
    std::error_code e2;
    if (it->is_symlink(e2)) continue;  // no loops, nothing outside the folder
    if (it->is_directory(e2))
      folders.push_back(*it);
    else if (it->is_regular_file(e2))
      files.push_back(*it);
  }
  if (ec) return;  // a folder that cannot be read is skipped
  auto byName = [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); };
  std::sort(files.begin(), files.end(), byName);
  std::sort(folders.begin(), folders.end(), byName);
  for (const auto& f : files) {
    if (!GameLibrary::IsExecutable(f.path()) || GameLibrary::IsSkipped(f.path().filename().string())) continue;
    std::error_code e2;
    const uintmax_t size = f.file_size(e2);
    if (e2 || size <= static_cast<uintmax_t>(minBytes)) continue;
    if (!best || size > bestSize) {
      best = f.path().string();
      bestSize = size;
    }
  }
  if (depth > 0)
    for (const auto& d : folders) Walk(d.path(), depth - 1, minBytes, best, bestSize);
}

}  // namespace

bool GameLibrary::IsExecutable(const fs::path& file) {
  std::error_code ec;
  const auto st = fs::status(file, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  const std::string name = file.filename().string();
  if (name.size() > 4 && Sys::AsciiIEquals(std::string_view(name).substr(name.size() - 4), ".exe")) return true;
  return (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
}

std::optional<std::string> GameLibrary::LargestExe(const fs::path& folder, int depth, int64_t minBytes) {
  std::optional<std::string> best;
  uintmax_t size = 0;
  Walk(folder, depth, minBytes, best, size);
  return best;
}

std::optional<std::string> GameLibrary::Game::FindExe() const {
  std::error_code ec;
  if (Exe && fs::is_regular_file(*Exe, ec)) return Exe;
  if (Source != RiotTag && IsExecutable(Launch)) return Launch;
  if (Folder.size() < 4 || !fs::is_directory(Folder, ec)) return std::nullopt;
  return LargestExe(Folder, 3, GameExeMinBytes);
}

std::optional<std::string> GameLibrary::ExePath(const Game& game) {
  {
    std::lock_guard lock(C().exeLock);
    auto it = C().exes.find(game.Id);
    std::error_code ec;
    if (it != C().exes.end() && (!it->second || fs::is_regular_file(*it->second, ec))) return it->second;
  }
  auto exe = game.FindExe();
  std::lock_guard lock(C().exeLock);
  C().exes[game.Id] = exe;
  return exe;
}

void GameLibrary::ForgetCaches() {
  {
    std::lock_guard lock(C().exeLock);
    C().exes.clear();
  }
  std::lock_guard lock(C().iconLock);
  C().icons.clear();
}

std::vector<Json> GameLibrary::Icons(int size, const Neighbours& neighbours) {
  std::vector<Json> out;
  if (!neighbours.iconFor) return out;
  for (const auto& [game, hidden] : All(neighbours)) {
    if (hidden) continue;
    try {
      const auto exe = ExePath(game);
      if (!exe) continue;
      const auto stamp = fs::last_write_time(*exe);
      std::optional<std::string> bytes;
      {
        std::lock_guard lock(C().iconLock);
        const std::string key = Sys::AsciiLower(*exe);
        auto it = C().icons.find(key);
        if (it != C().icons.end() && it->second.second == stamp) {
          bytes = it->second.first;
        } else {
          bytes = neighbours.iconFor(*exe, size);
          C().icons[key] = {bytes, stamp};
        }
      }
      if (!bytes || bytes->empty() || bytes->size() >= IconMaxBytes) continue;
      out.push_back({{TypeKey, IconType}, {IdKey, game.Id}, {DataKey, Base::Sealing::Base64Encode(*bytes)}});
    } catch (const std::exception& e) {
      Platform::Log("Games: icon of " + game.Id + ": " + e.what());
    }
  }
  return out;
}

std::vector<fs::path> GameLibrary::FixedDrives() {
  static const std::vector<std::string> local = {"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "ntfs", "ntfs3",
                                                 "fuseblk", "vfat", "exfat", "zfs", "jfs", "reiserfs"};
  std::vector<fs::path> out;
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream s(line);
    std::string device, point, type;
    if (!(s >> device >> point >> type)) continue;
    if (std::find(local.begin(), local.end(), type) == local.end()) continue;
    // Blanks and the like stand as octal escapes.
    std::string decoded;
    for (size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size() && std::isdigit(static_cast<unsigned char>(point[i + 1]))) {
        decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        decoded += point[i];
      }
    }
    std::error_code ec;
    if (std::find(out.begin(), out.end(), decoded) == out.end() && fs::is_directory(decoded, ec)) out.emplace_back(decoded);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> GameLibrary::Suggest(const Neighbours& neighbours) {
  std::vector<Game> games;
  for (auto& [g, hidden] : All(neighbours)) games.push_back(g);
  std::vector<fs::path> roots;
  std::error_code ec;
  for (const auto& drive : neighbours.drives ? neighbours.drives() : FixedDrives())
    for (const auto& name : SuggestNames)
      if (fs::is_directory(drive / name, ec)) roots.push_back(drive / name);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& root : roots) {
    std::vector<fs::path> subs;
    for (fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code e2;
      if (!Hidden(it->path()) && it->is_directory(e2) && !it->is_symlink(e2)) subs.push_back(it->path());
    }
    std::sort(subs.begin(), subs.end());
    for (const auto& sub : subs) {
      const bool known = std::any_of(games.begin(), games.end(), [&](const Game& g) {
        return g.Folder.size() > 3 && Inside(sub.string(), g.Folder);
      });
      if (known) continue;
      if (auto exe = LargestExe(sub, 2, SuggestExeMinBytes)) out.emplace_back(sub.filename().string(), *exe);
    }
  }
  return out;
}

}  // namespace Pylonar::Games
