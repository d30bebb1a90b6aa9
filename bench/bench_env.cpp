// The private folder the peer fixtures expect, for a benchmark program: made once on first
// use under the system's temporary folder, with HOME inside it while the benchmarks run.
#include "bench/bench_env.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/crypto_exit.h"
#include "platform/process.h"

namespace Pylonar::Tests {
namespace fs = std::filesystem;

const fs::path& TestRoot() {
  // If the initialiser throws, the static stays unset and the next call tries again.
  static const fs::path root = [] {
    // mkdtemp writes the chosen letters over the six X's in this buffer, so afterwards `pattern`
    // is the real path.
    std::string pattern = (fs::temp_directory_path() / "pylonar-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    return fs::path(pattern);
  }();
  return root;
}

fs::path MakeTempDir(const std::string& name) {
  static std::atomic<int> count{0};
  // One counter serves all names: "db" then "state" give db.1 and state.2, so a repeated name
  // still gets a new folder.
  fs::path dir = TestRoot() / (name + "." + std::to_string(++count));
  fs::create_directories(dir);
  return dir;
}

fs::path WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, just like an empty file.
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path TestProgramDir() { return fs::canonical("/proc/self/exe").parent_path(); }

int RunBenchmarks(int argc, char** argv, const std::function<void()>& end, Bench::PairedReporter* reporter,
                  const std::function<void(const Bench::PairedReporter&)>& after, int rounds) {
  Sys::KeepCryptoThroughExit();
  Sys::IgnoreBrokenPipes();
  const fs::path home = TestRoot() / "home";
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  Bench::PairedReporter plain;
  Bench::PairedReporter& kept = reporter ? *reporter : plain;
  const bool known = Bench::RunRounds(argc, argv, kept, rounds, after != nullptr);
  if (known && after) after(kept);
  benchmark::Shutdown();
  // Peers end before the folder they use is removed.
  if (end) end();
  // With an error code, a failed removal neither throws nor changes the exit status.
  std::error_code ignored;
  fs::remove_all(TestRoot(), ignored);
  return known ? 0 : 1;
}

}  // namespace Pylonar::Tests
