// pylonar-update: installs a downloaded release package once the main program has ended.
//
//   pylonar-update <process id> <package path> <sha-256 hex> <install folder> <scope>
//
// It checks the package against the digest, waits up to two minutes for the given process
// (the main program) to end, runs the system's package installer, starts the main program
// again after a per-machine install that succeeded, deletes the package and ends with an exit
// code that says what happened. One line per event goes to update.log beside the package.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/installer/package_installer.h"

namespace Pylonar::Update {

inline constexpr int kExitBadArguments = 90;
inline constexpr int kExitPackageUnreadable = 91;
inline constexpr int kExitDigestDiffers = 92;
inline constexpr int kExitInstallerNotStarted = 93;

// The longest wait for the main program to end before installing anyway.
inline constexpr int64_t kMainProgramWaitMs = 120'000;
// The main program's file in the install folder.
inline constexpr std::string_view kProgramFile = "Pylonar";
// The exit codes of the installer after which a per-machine install restarts the program
// (success, and success that asks for a restart of the PC).
inline constexpr int kInstallOk = 0;
inline constexpr int kInstallOkRestartPc = 3010;

struct Environment {
  // Runs the package installer.
  Sys::PackageInstaller* installer = nullptr;
  int64_t mainProgramWaitMs = kMainProgramWaitMs;
  // Where the private copy of the package is made (a folder of our own is created in it).
  std::filesystem::path scratchFolder;
  // Starts the main program again (program path, working folder) without waiting for it;
  // failures are ignored.
  std::function<void(const std::string& program, const std::string& workDir)> startProgram;
};

// The environment of the real program: the given installer, the two-minute wait, the private
// copy under the user's cache folder, a detached start of the main program.
Environment SystemEnvironment(Sys::PackageInstaller& installer);

// The whole run; `args` are the five arguments without the program name. Returns the exit code.
int UpdaterMain(const std::vector<std::string>& args, Environment& env);

// Appends one line "HH:MM:SS <event> <number>" (local time) to update.log in the package's
// folder. Writes nothing when the path names no folder or the file cannot be opened.
void AppendLog(std::string_view packagePath, std::string_view event, unsigned long number);

// The process id at the start of the text (decimal, leading blanks skipped, reading stops at
// the first other character); 0 when there is none or it is out of range.
int64_t ParseProcessId(std::string_view text);

// The folder without trailing separators; the root stays as it is.
std::string StripTrailingSeparators(std::string folder);

}  // namespace Pylonar::Update
