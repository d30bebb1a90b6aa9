/*
 * Joins a fixed command with the package path, runs it as a child process and reports the result
 * as an InstallOutcome; the system installer is this same class, its command chosen by the
 * effective user id.
 */
#include "platform/installer/package_installer.h"

#include <unistd.h>

#include <optional>

#include "platform/process_wait/process_handle.h"

namespace Pylonar::Sys {

CommandInstaller::CommandInstaller(std::vector<std::string> command, std::string workDir)
    : command_(std::move(command)), workDir_(std::move(workDir)) {}

std::vector<std::string> CommandInstaller::Argv(const InstallRequest& request) const {
  std::vector<std::string> argv = command_;
  argv.push_back(request.packagePath);
  return argv;
}

InstallOutcome CommandInstaller::Install(const InstallRequest& request) {
  InstallOutcome out;
  std::vector<std::string> argv = Argv(request);
  int err = 0;
  // The command must not be empty: argv[0] would then be the package path, started as the program.
  ProcessHandle h = ProcessHandle::Start(argv[0], argv, workDir_, &err);
  if (!h.Valid()) {
    out.error = err;
    return out;
  }
  out.started = true;
  std::optional<int> code = h.ExitCode();
  // An unreadable code becomes 1, so it can't pass for success.
  out.exitCode = code.value_or(1);
  return out;
}

std::vector<std::string> SystemInstallCommand(bool runningAsRoot) {
  std::vector<std::string> apt = {"/usr/bin/apt-get", "install", "--yes"};
  if (runningAsRoot) return apt;
  std::vector<std::string> cmd = {"/usr/bin/pkexec"};
  cmd.insert(cmd.end(), apt.begin(), apt.end());
  return cmd;
}

std::unique_ptr<PackageInstaller> SystemPackageInstaller() {
  return std::make_unique<CommandInstaller>(SystemInstallCommand(::geteuid() == 0));
}

}  // namespace Pylonar::Sys
