// Test program: pylonar-update with the system installer replaced by the command named in
// PYLONAR_TEST_INSTALLER and the wait for the main program cut to PYLONAR_TEST_WAIT_MS.
// With PYLONAR_TEST_PROMPT, that program stands in for the administrator prompt and runs
// this program's root side (whose folder is PYLONAR_TEST_ROOT_SCRATCH).
// Built only with the tests; it never ships.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/installer/package_installer.h"
#include "tools/update/updater.h"

namespace Up = Pylonar::Update;

int main(int argc, char** argv) {
  const char* installer = std::getenv("PYLONAR_TEST_INSTALLER");
  if (installer == nullptr) return 2;
  std::vector<std::string> args(argv + 1, argv + argc);
  Pylonar::Sys::CommandInstaller stand_in({installer, "install", "--yes"});
  if (!args.empty() && args[0] == Up::CheckedInstallSwitch) {
    const char* scratch = std::getenv("PYLONAR_TEST_ROOT_SCRATCH");
    if (scratch == nullptr) return 2;
    return Up::CheckedInstallMain(args, stand_in, scratch);
  }
  const char* prompt = std::getenv("PYLONAR_TEST_PROMPT");
  Pylonar::Sys::CommandInstaller elevated(
      prompt != nullptr && args.size() == 5
          ? Up::ElevatedInstallCommand(prompt, std::filesystem::read_symlink("/proc/self/exe").string(), args[2])
          : std::vector<std::string>{installer, "install", "--yes"});
  Up::Environment env = Up::SystemEnvironment(elevated);
  if (const char* wait = std::getenv("PYLONAR_TEST_WAIT_MS")) env.mainProgramWaitMs = std::atoll(wait);
  return Up::UpdaterMain(args, env);
}
