// Files for the link's tests: a fresh folder of a test's own, a recognisable content, and a file
// read back whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "main/link/link.h"
#include "testsupport/test_env.h"

namespace Pylonar::Tests::Link {

namespace fs = std::filesystem;
using Bytes = ::Pylonar::Link::PylonarLink::Bytes;

// A folder of the test's own under the process's test root, empty: tests that run in one
// process never see each other's files.
inline fs::path FreshFolder(const char* name) {
  const fs::path folder = Pylonar::Tests::TestRoot() / name;
  fs::remove_all(folder);
  return folder;
}

inline Bytes Content(size_t n, uint8_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

inline Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace Pylonar::Tests::Link
