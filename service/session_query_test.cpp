#include "service/session_query.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "service/parameters.h"
#include "service/service_paths.h"
#include "testsupport/test_env.h"

namespace Pylonar::Service {
namespace {
namespace fs = std::filesystem;

TEST(SessionQueryTest, SessionNumbersAndIds) {
  EXPECT_EQ(SessionNumber("3"), 3u);
  EXPECT_EQ(SessionNumber("c1"), 0x40000001u);
  EXPECT_EQ(SessionIdText(3), "3");
  EXPECT_EQ(SessionIdText(0x40000001u), "c1");
  for (const char* bad : {"", "x", "c", "3a", "-1", "c-1", "1073741824", "9999999999"}) {
    EXPECT_EQ(SessionNumber(bad), std::nullopt) << bad;
  }
}

TEST(SessionQueryTest, AProcessIsTheAppOnlyWhenItRunsTheRecordedFile) {
  fs::path root = Tests::TestRoot() / "root";
  fs::create_directories(root);
  ::chmod(root.c_str(), 0755);
  ::setenv("PYLONAR_SERVICE_ROOT", root.c_str(), 1);
  ASSERT_EQ(SystemRoot(), root);
  ASSERT_TRUE(DeleteParam("AppPath"));

  EXPECT_TRUE(ProcessIsApp(::getpid())) << "no AppPath recorded: every process counts";
  ASSERT_TRUE(WriteParam("AppPath", OwnExePath()));
  EXPECT_TRUE(ProcessIsApp(::getpid()));
  EXPECT_FALSE(ProcessIsApp(1)) << "another program";

  // A copy with equal bytes is another file.
  fs::path copy = Tests::MakeTempDir("copy") / "Pylonar";
  fs::copy_file(OwnExePath(), copy);
  ASSERT_TRUE(WriteParam("AppPath", copy.string()));
  EXPECT_FALSE(ProcessIsApp(::getpid()));
  // A hard link is the same file.
  fs::path link = Tests::MakeTempDir("link") / "Pylonar";
  fs::create_hard_link(OwnExePath(), link);
  ASSERT_TRUE(WriteParam("AppPath", link.string()));
  EXPECT_TRUE(ProcessIsApp(::getpid()));
}

TEST(SessionQueryTest, QueriesWithoutLogindAnswerNeutrally) {
  EXPECT_TRUE(AppSessions().readable);
  EXPECT_EQ(SessionState(987654), kSessionDown);
  EXPECT_EQ(SessionUser(987654), "");
  EXPECT_EQ(IsLocalSystem(), ::geteuid() == 0);
}

}  // namespace
}  // namespace Pylonar::Service
