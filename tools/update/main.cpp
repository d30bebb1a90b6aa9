// pylonar-update: see updater.h.
#include <string>
#include <vector>

#include "platform/installer/package_installer.h"
#include "tools/update/updater.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto installer = Pylonar::Sys::SystemPackageInstaller();
    Pylonar::Update::Environment env = Pylonar::Update::SystemEnvironment(*installer);
    return Pylonar::Update::UpdaterMain(args, env);
  } catch (...) {
    // Nothing was installed; the package is left in place.
    return Pylonar::Update::kExitInstallerNotStarted;
  }
}
