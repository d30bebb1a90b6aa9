#include "main/instance/crash_guard.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/hosts/vault.h"
#include "platform/files.h"

namespace Pylonar {

// The app log and crash file need their folder, as the program makes it at start.
static const bool DataFolderMade = [] {
  Sys::CreatePrivateDirs(Hosts::Vault::DataFolder());
  return true;
}();

namespace {
std::string CrashFile() { return Sys::ReadWholeFile(Hosts::Vault::DataFolder() / Base::App::CrashName).value_or(""); }
}  // namespace

TEST(CrashGuard, AnExceptionGoesToTheCrashFileAndTheCallerGoesOn) {
  bool after = false;
  EXPECT_FALSE(CrashGuard::Run([] {
    try {
      throw std::invalid_argument("inner cause");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("a handler failed"));
    }
  }));
  EXPECT_TRUE(CrashGuard::Run([&] { after = true; }));
  EXPECT_TRUE(after);
  EXPECT_FALSE(CrashGuard::Run([] { throw 42; }));
  EXPECT_EQ(CrashGuard::Reported(), 2);
  std::string crash = CrashFile();
  EXPECT_NE(crash.find("a handler failed"), std::string::npos) << crash;
  EXPECT_NE(crash.find("inner cause"), std::string::npos) << crash;
  EXPECT_NE(crash.find("not a std::exception"), std::string::npos) << crash;
}

TEST(CrashGuardDeathTest, AnExceptionThatEndsTheProcessIsWrittenFirst) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child shares this data folder
  EXPECT_DEATH(
      {
        CrashGuard::InstallProcessHandler();
        std::thread([] { throw std::runtime_error("escaped a library thread"); }).join();
      },
      "");
  EXPECT_NE(CrashFile().find("escaped a library thread"), std::string::npos) << CrashFile();
}

}  // namespace Pylonar
