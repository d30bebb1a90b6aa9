// A private data folder for the targets that reach the stores: the stores read their folder
// once per process from XDG_DATA_HOME, so it is set before the first input.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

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

}  // namespace Pylonar::Fuzz
