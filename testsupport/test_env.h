// The environment every test process runs in. Before the first test, the test main gives
// the process a fresh private folder and points HOME and the XDG folders into it, so each
// test case (one process per case) starts with an empty data folder and leaves nothing
// behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Pylonar::Tests {

// The private folder of this test process (HOME points at <root>/home).
const std::filesystem::path& TestRoot();

// A new, empty folder under the test root.
std::filesystem::path MakeTempDir(const std::string& name = "tmp");

// Writes a file (creating folders) and returns its path.
std::filesystem::path WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

// Where the test program and its data files lie.
std::filesystem::path TestProgramDir();

// What the running test is doing, while the object lives: named in the report of a test that a
// signal ends (a crash, an abort, a kill) or that still runs shortly before its time limit,
// beside its last failure. Steps nest; a thread's steps go with their objects.
class Step {
 public:
  explicit Step(std::string what);
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

 private:
  size_t index_ = 0;
};

// The test main's own limit of the test program, in seconds before the suite's scale (ctest's
// TIMEOUT of its tests, handed to it as --pylonar_hang_after=), and what it makes of it: the
// default wait (WaitLimitMs) and the moment it reports a test that still runs.
struct OwnLimit {
  int64_t seconds = 0;
  // Seconds after the start at which the stacks of a test that still runs are printed (0: never).
  int64_t reportAfter = 0;
};
OwnLimit ReadOwnLimit(int seconds, double scale);

}  // namespace Pylonar::Tests
