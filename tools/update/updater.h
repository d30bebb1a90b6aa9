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

inline constexpr int ExitBadArguments = 90;
inline constexpr int ExitPackageUnreadable = 91;
inline constexpr int ExitDigestDiffers = 92;
inline constexpr int ExitInstallerNotStarted = 93;

// The longest wait for the main program to end before installing anyway.
inline constexpr int64_t MainProgramWaitMs = 120'000;
// The main program's file in the install folder.
inline constexpr std::string_view ProgramFile = "Pylonar";
// The exit codes of the installer after which a per-machine install restarts the program
// (success, and success that asks for a restart of the PC).
inline constexpr int InstallOk = 0;
inline constexpr int InstallOkRestartPc = 3010;

struct Environment {
  // Runs the package installer.
  Sys::PackageInstaller* installer = nullptr;
  int64_t mainProgramWaitMs = MainProgramWaitMs;
  // Where the private copy of the package is made (a folder of our own is created in it).
  std::filesystem::path scratchFolder;
  // Starts the main program again (program path, working folder) without waiting for it;
  // failures are ignored.
  std::function<void(const std::string& program, const std::string& workDir)> startProgram;
};

// The root side of an install through the administrator prompt:
//
//   pylonar-update --install-checked <sha-256 hex> <package path>
//
// The unprivileged updater's checked copy lies in the user's cache folder, where the user
// could swap it while the prompt waits. So the prompt runs this step as root: it copies the
// package again into a folder of its own under `rootScratch` (which must belong to root and
// be closed to others), hashes the copy while it makes it, and runs the package manager on
// that copy only when the digest matches (92 otherwise, 90 for a wrong argument vector or
// when not root). Its exit code is the package manager's.
inline constexpr std::string_view CheckedInstallSwitch = "--install-checked";
inline constexpr const char* RootScratchFolder = "/var/cache/pylonar-update";
int CheckedInstallMain(const std::vector<std::string>& args, Sys::PackageInstaller& packageManager,
                       const std::filesystem::path& rootScratch);

// The updater as the package installs it. The administrator prompt runs this copy rather than
// the one staged in the user's cache folder, which the user could change while the prompt
// waits, and the prompt's polkit action names it.
inline constexpr const char* InstalledUpdater = "/usr/lib/pylonar/pylonar-update";

// The program the administrator prompt runs: `installed` when it is a regular file that
// belongs to root, in a folder that belongs to root, and neither can be written by anyone
// else; otherwise `self` (a build that was not installed by the package).
std::string ElevatedProgram(const std::string& installed, const std::string& self);

// The installer command of an updater that does not run as root: `prompt` (pkexec) running
// `self --install-checked <digest>`; the package path is added as the last argument.
std::vector<std::string> ElevatedInstallCommand(const std::string& prompt, const std::string& self,
                                                const std::string& digest);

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
