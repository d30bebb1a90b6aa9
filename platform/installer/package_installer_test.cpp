/*
 * Checks the argument vectors without running anything, then runs Install on a small shell script
 * in place of apt-get, and on programs that cannot start. The script leaves a record file that the
 * test reads back once Install has returned.
 */
#include "platform/installer/package_installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "testsupport/test_env.h"

namespace Pylonar {
namespace {

namespace fs = std::filesystem;

TEST(PackageInstallerTest, SystemCommandIsAptGetThroughPkexecForOrdinaryUsers) {
  EXPECT_EQ(Sys::SystemInstallCommand(true), (std::vector<std::string>{"/usr/bin/apt-get", "install", "--yes"}));
  EXPECT_EQ(Sys::SystemInstallCommand(false),
            (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "--yes"}));
  Sys::CommandInstaller installer(Sys::SystemInstallCommand(true));
  Sys::InstallRequest req{"/home/me/.cache/Pylonar/update-x/package.deb", "/opt/Pylonar", true};
  // Neither the folder nor the per-machine flag of the request reaches the command line.
  EXPECT_EQ(installer.Argv(req), (std::vector<std::string>{"/usr/bin/apt-get", "install", "--yes",
                                                           "/home/me/.cache/Pylonar/update-x/package.deb"}));
}

// A stand-in installer program: records its folder and arguments, one per line, and ends
// with the code it is given.
fs::path RecordingScript(const fs::path& dir, int exitCode) {
  // The record is named after $0, the script's own path, so it lands beside the script whatever
  // the working folder; > starts it afresh and >> adds the arguments.
  fs::path script = Tests::WriteFile(dir / "installer", "#!/bin/sh\npwd > \"$0.args\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.args\"; done\nexit " +
                                                            std::to_string(exitCode) + "\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST(PackageInstallerTest, RunsTheCommandWithThePackageAndPassesItsExitCode) {
  fs::path dir = Tests::MakeTempDir("installer");
  // 100 differs from the outcome's default of 1, so the check below proves that the code was
  // passed on.
  fs::path script = RecordingScript(dir, 100);
  fs::path work = Tests::MakeTempDir("work");
  Sys::CommandInstaller installer({script.string(), "install", "--yes"}, work.string());

  // The space and the quotes must arrive within one argument; a shell parsing the command line
  // would split it.
  Sys::InstallOutcome out = installer.Install({"/pkgs/a b \"c\".deb", "/opt/Pylonar", false});
  EXPECT_TRUE(out.started);
  EXPECT_EQ(out.exitCode, 100);
  EXPECT_EQ(Tests::ReadFile(dir / "installer.args"), work.string() + "\ninstall\n--yes\n/pkgs/a b \"c\".deb\n");
}

TEST(PackageInstallerTest, ReportsAStartFailureWithItsErrno) {
  Sys::CommandInstaller missing({"/nonexistent/apt-get", "install"});
  Sys::InstallOutcome out = missing.Install({"/x.deb", "/opt/Pylonar", true});
  EXPECT_FALSE(out.started);
  EXPECT_EQ(out.error, ENOENT);

  fs::path dir = Tests::MakeTempDir("installer");
  // The file exists but has no execute bit, so the failure is EACCES rather than ENOENT.
  fs::path notExecutable = Tests::WriteFile(dir / "installer", "#!/bin/sh\n");
  fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
  out = Sys::CommandInstaller({notExecutable.string()}).Install({"/x.deb", "/opt/Pylonar", true});
  EXPECT_FALSE(out.started);
  EXPECT_EQ(out.error, EACCES);
}

}  // namespace
}  // namespace Pylonar
