// The person's leave for GNOME's own services, kept in a file of the configuration folder that
// the program and the stream library both read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/wayland/fake_portal.h"
#include "platform/wayland/mutter.h"
#include "testsupport/test_env.h"

namespace Pylonar::Platform::Wayland {
namespace {

TEST(CompositorUnattended, KeptInAPrivateFileAndOnlyAnExactYesAllows) {
  const std::filesystem::path dir = Tests::MakeTempDir("unattended");
  Tests::ScopedEnv config("XDG_CONFIG_HOME", dir.c_str());
  const std::filesystem::path file = dir / "pylonar" / "compositor-unattended";
  EXPECT_FALSE(UnattendedAccess());
  ASSERT_TRUE(SaveUnattendedAccess(true));
  EXPECT_TRUE(UnattendedAccess());
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Another program's or a hand's edit allows nothing but the saved answer.
  for (const char* text : {"0\n", "11\n", "1 \n", "yes\n", ""}) {
    std::ofstream(file) << text;
    EXPECT_FALSE(UnattendedAccess()) << text;
  }
  std::ofstream(file) << "1\n";
  EXPECT_TRUE(UnattendedAccess());
  ASSERT_TRUE(SaveUnattendedAccess(false));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(UnattendedAccess());
}

}  // namespace
}  // namespace Pylonar::Platform::Wayland
