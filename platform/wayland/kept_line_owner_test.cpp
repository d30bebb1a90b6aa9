// The folder of the portal's kept lines must be this user's own: another user who owns it could
// plant a link in it between the look and the write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/wayland/fake_portal.h"
#include "platform/wayland/portal.h"
#include "testsupport/test_env.h"

namespace Pylonar::Platform::Wayland {
namespace {

namespace fs = std::filesystem;

// A folder of another user's takes no line; the same folder given back to this user does.
TEST(PortalKeptLines, ASaveGoesOnlyIntoAFolderOfThisUsersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
  const fs::path dir = Tests::MakeTempDir("kept-owner");
  Tests::ScopedEnv config("XDG_CONFIG_HOME", dir.c_str());
  const fs::path folder = dir / "pylonar";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(SaveKeptLine("owner-token", "kept"));
  EXPECT_FALSE(fs::exists(folder / "owner-token"));
  ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0);
  EXPECT_TRUE(SaveKeptLine("owner-token", "kept"));
  EXPECT_EQ(LoadKeptLine("owner-token", 16), "kept");
}

}  // namespace
}  // namespace Pylonar::Platform::Wayland
