// Test program: pylonar-update with the system installer replaced by the command named in
// PYLONAR_TEST_INSTALLER and the wait for the main program cut to PYLONAR_TEST_WAIT_MS.
// Built only with the tests; it never ships.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/installer/package_installer.h"
#include "tools/update/updater.h"

int main(int argc, char** argv) {
  const char* installer = std::getenv("PYLONAR_TEST_INSTALLER");
  if (installer == nullptr) return 2;
  Pylonar::Sys::CommandInstaller stand_in({installer, "install", "--yes"});
  Pylonar::Update::Environment env = Pylonar::Update::SystemEnvironment(stand_in);
  if (const char* wait = std::getenv("PYLONAR_TEST_WAIT_MS")) env.mainProgramWaitMs = std::atoll(wait);
  return Pylonar::Update::UpdaterMain(std::vector<std::string>(argv + 1, argv + argc), env);
}
