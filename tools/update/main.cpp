// pylonar-update: see updater.h.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/installer/package_installer.h"
#include "tools/update/updater.h"

namespace Up = Pylonar::Update;

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == Up::CheckedInstallSwitch) {
      // The root side, run by the administrator prompt: the package manager itself.
      Pylonar::Sys::CommandInstaller apt(Pylonar::Sys::SystemInstallCommand(true));
      return Up::CheckedInstallMain(args, apt, Up::RootScratchFolder);
    }
    std::unique_ptr<Pylonar::Sys::PackageInstaller> installer;
    if (::geteuid() == 0 || args.size() != 5) {
      installer = Pylonar::Sys::SystemPackageInstaller();
    } else {
      // The prompt runs the installed updater's root side (this program's, without one), which
      // checks its own copy of the package.
      std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
      installer = std::make_unique<Pylonar::Sys::CommandInstaller>(
          Up::ElevatedInstallCommand("/usr/bin/pkexec", Up::ElevatedProgram(Up::InstalledUpdater, self), args[2]));
    }
    Up::Environment env = Up::SystemEnvironment(*installer);
    return Up::UpdaterMain(args, env);
  } catch (...) {
    // Nothing was installed; the package is left in place.
    return Up::ExitInstallerNotStarted;
  }
}
