// A private data folder for the targets that reach the stores: the stores read their folder
// once per process from XDG_DATA_HOME, so it is set before the first input.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

namespace Pylonar::Fuzz {

inline std::filesystem::path PrivateDataHome() {
  static const std::filesystem::path home = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "pylonar-fuzz-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    std::atexit([] { std::error_code ec; std::filesystem::remove_all(home, ec); });
    return std::filesystem::path(dir);
  }();
  return home;
}

// A network namespace of the process's own, so that no input reaches a real network: as root
// directly, otherwise inside a user namespace of its own.
inline void OwnNetwork(const char* target) {
  if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "%s needs a network namespace of its own: %s\n", target, std::strerror(errno));
    std::abort();
  }
}

// A fresh download folder (`base`/Downloads) beside `base`/outside, which holds `files` (each
// with the text "keep"), and in the download folder `dl-link`, a link to the outside folder.
struct LinkedOut {
  std::filesystem::path downloads, outside;
};
inline LinkedOut FreshDownloads(const std::filesystem::path& base, std::initializer_list<const char*> files) {
  namespace fs = std::filesystem;
  const LinkedOut out{base / "Downloads", base / "outside"};
  std::error_code ec;
  fs::remove_all(base, ec);
  fs::create_directories(out.downloads);
  for (const char* f : files) {
    fs::create_directories((out.outside / f).parent_path());
    std::ofstream(out.outside / f) << "keep";
  }
  fs::create_directory_symlink(out.outside, out.downloads / "dl-link");
  return out;
}

// How many regular files lie under `folder` and whether each still holds `content`.
inline bool AllFilesHold(const std::filesystem::path& folder, const std::string& content, size_t& files) {
  files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    ++files;
    std::ifstream in(e.path(), std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(in), {}) != content) return false;
  }
  return true;
}

}  // namespace Pylonar::Fuzz
