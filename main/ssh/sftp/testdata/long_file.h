// The file the scripted SFTP server (hostile_sftp.cpp) serves in its modes that read a long
// file, known to the tests that check what the client made of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace Pylonar::Sftp::Tests {

inline constexpr uint64_t LongFileSize = 300000;

// Bytes [offset, offset + length) of the file, fewer at its end. No two nearby pieces alike,
// so a piece put at the wrong offset shows.
inline std::string LongFile(uint64_t offset, uint64_t length) {
  std::string out;
  for (uint64_t k = offset; k < std::min(offset + length, LongFileSize); ++k)
    out.push_back(static_cast<char>((k * 31 + (k >> 8) + (k >> 16)) & 0xFF));
  return out;
}

}  // namespace Pylonar::Sftp::Tests
