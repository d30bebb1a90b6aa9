// Installing a release package with the system's package installer. On this system that is
// apt-get on a .deb file (it resolves the package's dependencies); the installer asks for
// administrator rights itself (through pkexec) when the caller is not root.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Pylonar::Sys {

struct InstallRequest {
  std::string packagePath;    // the package file, already checked by the caller
  std::string installFolder;  // where the suite lives, without trailing separators
  bool perMachine = false;    // an install for every user of the PC, else for this user
};

struct InstallOutcome {
  bool started = false;  // false: the installer could not be started
  int error = 0;         // the errno of the failed start
  int exitCode = 1;      // the installer's exit code; 1 when it could not be read
};

class PackageInstaller {
 public:
  virtual ~PackageInstaller() = default;
  // Runs the installer on the package and waits for it to end, without a time-out.
  virtual InstallOutcome Install(const InstallRequest& request) = 0;
};

// Runs a fixed command with the package path as its last argument, in `workDir`, with this
// process's environment and only the standard streams passed on.
class CommandInstaller final : public PackageInstaller {
 public:
  explicit CommandInstaller(std::vector<std::string> command, std::string workDir = "/");
  // The argument vector that Install runs (argv[0] is the program's path).
  std::vector<std::string> Argv(const InstallRequest& request) const;
  InstallOutcome Install(const InstallRequest& request) override;

 private:
  std::vector<std::string> command_;
  std::string workDir_;
};

// The command of the system installer: apt-get install without questions, through pkexec
// unless the caller already runs as root. A .deb installs for the whole PC whatever the
// request's scope.
std::vector<std::string> SystemInstallCommand(bool runningAsRoot);

// The system's package installer for this process.
std::unique_ptr<PackageInstaller> SystemPackageInstaller();

}  // namespace Pylonar::Sys
