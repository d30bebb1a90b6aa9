// The environment every test process runs in. Before the first test, the test main gives
// the process a fresh private folder and points HOME and the XDG folders into it, so each
// test case (one process per case) starts with an empty data folder and leaves nothing
// behind.
#pragma once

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

}  // namespace Pylonar::Tests
