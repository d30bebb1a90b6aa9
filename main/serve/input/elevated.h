// Starting a program with administrator rights after proving that the file is the expected
// one, and waiting for it. The file is opened once: its digest is taken from the open file,
// and the program is started only while the path still names that very file (same device and
// inode, not writable by anyone but its owner root), so it cannot be swapped in between.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Pylonar::Companion {

class Elevated {
 public:
  // The program that asks for the administrator's approval and runs the command as root.
  static constexpr const char* DefaultLauncher = "/usr/bin/pkexec";
  // Bit 0: started; the high 32 bits: the exit code, or -1 when it is not known (still
  // running at the time-out). 0: not started (a wrong digest, or a file that cannot be read).
  // `hidden` is accepted for the callers' sake; an elevated command here has no window.
  // The command runs through `launcher`; an empty one (tests) starts it as it is.
  static int64_t Run(const std::string& path, const std::vector<std::string>& args, const std::string& expectedSha256,
                     int64_t timeoutMs, bool hidden, const std::string& launcher = DefaultLauncher);
  static bool Started(int64_t result) { return (result & 0xFF) != 0; }
  static int32_t ExitCode(int64_t result) { return static_cast<int32_t>(result >> 32); }
  static int64_t Pack(bool started, int32_t code) {
    return started ? (static_cast<int64_t>(code) << 32) | 1 : 0;
  }
  // The lower-case hexadecimal SHA-256 of an open file's contents; empty when it cannot be read.
  static std::string Sha256OfFd(int fd);
};

}  // namespace Pylonar::Companion
