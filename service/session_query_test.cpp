#include "service/session_query.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
  EXPECT_EQ(SessionState(987654), SessionDown);
  EXPECT_EQ(SessionUser(987654), "");
}

// The service's own identity is root and nothing else: a process that has dropped to another
// user is not it, even when it started as root.
TEST(SessionQueryTest, OnlyRootIsTheLocalSystem) {
  if (::geteuid() != 0) {
    EXPECT_FALSE(IsLocalSystem());
    GTEST_SKIP() << "the root side needs root";
  }
  EXPECT_TRUE(IsLocalSystem());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 65534: the unprivileged "nobody" account.
    if (::setegid(65534) != 0 || ::seteuid(65534) != 0) ::_exit(2);
    bool asNobody = IsLocalSystem();
    if (::seteuid(0) != 0) ::_exit(3);
    ::_exit(asNobody ? 1 : (IsLocalSystem() ? 0 : 4));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: nobody counted as the local system; 4: root again did not";
}

}  // namespace
}  // namespace Pylonar::Service
