#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace Pylonar::Sys {
namespace fs = std::filesystem;

namespace {

// An XDG variable counts only when it holds an absolute path.
fs::path FromEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return {};
  fs::path p(v);
  if (!p.is_absolute()) return {};
  return p;
}

}  // namespace

fs::path HomeDir() {
  if (auto p = FromEnv("HOME"); !p.empty()) return p;
  struct passwd pw{};
  struct passwd* found = nullptr;
  std::string buf(16384, '\0');
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return fs::path(found->pw_dir);
  }
  return fs::path("/");
}

fs::path DataHome() {
  if (auto p = FromEnv("XDG_DATA_HOME"); !p.empty()) return p;
  return HomeDir() / ".local" / "share";
}

fs::path ConfigHome() {
  if (auto p = FromEnv("XDG_CONFIG_HOME"); !p.empty()) return p;
  return HomeDir() / ".config";
}

fs::path CacheHome() {
  if (auto p = FromEnv("XDG_CACHE_HOME"); !p.empty()) return p;
  return HomeDir() / ".cache";
}

fs::path StateHome() {
  if (auto p = FromEnv("XDG_STATE_HOME"); !p.empty()) return p;
  return HomeDir() / ".local" / "state";
}

fs::path UserFolder(std::string_view name, std::string_view fallback) {
  const fs::path home = HomeDir();
  std::ifstream in(ConfigHome() / "user-dirs.dirs");
  const std::string key = "XDG_" + std::string(name) + "_DIR=";
  std::string line;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string v = line.substr(start + key.size());
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.starts_with("$HOME")) return home / fs::path(v.substr(5)).relative_path();
    if (!v.empty() && v[0] == '/') return v;
  }
  return home / fallback;
}

fs::path RuntimeDir() {
  if (auto p = FromEnv("XDG_RUNTIME_DIR"); !p.empty()) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) return p;
  }
  // No session runtime folder: keep a private one under /tmp. A folder of that name that
  // someone else made (or that is not a folder) is never used.
  fs::path p = fs::path("/tmp") / ("pylonar-runtime-" + std::to_string(geteuid()));
  ::mkdir(p.c_str(), 0700);
  struct stat st{};
  if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
    if ((st.st_mode & 0077) != 0) ::chmod(p.c_str(), 0700);
    return p;
  }
  return fs::temp_directory_path();
}

fs::path ProgramPath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return p;
}

fs::path ProgramDir() { return ProgramPath().parent_path(); }

}  // namespace Pylonar::Sys
