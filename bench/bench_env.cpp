// The private folder the peer fixtures expect, for a benchmark program: made once on first
// use under the system's temporary folder; the benchmark's main points HOME into it and
// removes it at the end.
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "testsupport/test_env.h"

namespace Pylonar::Tests {
namespace fs = std::filesystem;

const fs::path& TestRoot() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "pylonar-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    return fs::path(pattern);
  }();
  return root;
}

fs::path MakeTempDir(const std::string& name) {
  static std::atomic<int> count{0};
  fs::path dir = TestRoot() / (name + "." + std::to_string(++count));
  fs::create_directories(dir);
  return dir;
}

fs::path WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path TestProgramDir() { return fs::canonical("/proc/self/exe").parent_path(); }

}  // namespace Pylonar::Tests
