#include "service/service_log.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"
#include "testsupport/helpers.h"

namespace Pylonar::Service {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> Lines(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(Tests::ReadFile(p));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class ServiceLogTest : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    log_ = Tests::MakeTempDir("log") / "service.log";
  }
  fs::path log_;
};

TEST_F(ServiceLogTest, LineFormatWithAndWithoutDetail) {
  // 2026-03-04 05:06:07.089 UTC
  Tests::ScopedFakeClock clock(1'000'000, 1'772'600'767'089);
  LogWriter writer(log_.string());
  SetLogSession(3);
  writer.Write("helper-run for session", nullptr, 2);
  writer.Write("protect-blocked", "level", static_cast<uint32_t>(-1));
  writer.Write("bad\nword", "line\r\nbreak\x7f", 7);
  std::string pid = std::to_string(::getpid());
  EXPECT_EQ(Lines(log_), (std::vector<std::string>{
                             "03-04 05:06:07.089 [" + pid + "/s3] helper-run for session 2",
                             "03-04 05:06:07.089 [" + pid + "/s3] protect-blocked level 4294967295",
                             "03-04 05:06:07.089 [" + pid + "/s3] bad?word line??break? 7",
                         }));
}

TEST_F(ServiceLogTest, RotatesOnlyPastTheLimitAndReplacesTheOldFile) {
  LogWriter writer(log_.string());
  fs::path old = log_.string() + ".old";
  Tests::WriteFile(log_, std::string(LogRotateBytes, 'x'));
  writer.Write("first", nullptr, 1);  // exactly at the limit: not moved, the line is added
  EXPECT_FALSE(fs::exists(old));
  EXPECT_GT(fs::file_size(log_), LogRotateBytes);

  writer.Write("second", nullptr, 2);  // now past it: moved aside first
  ASSERT_TRUE(fs::exists(old));
  EXPECT_NE(Tests::ReadFile(old).find("first 1"), std::string::npos);
  ASSERT_EQ(Lines(log_).size(), 1u);
  EXPECT_NE(Lines(log_)[0].find("second 2"), std::string::npos);

  Tests::WriteFile(log_, std::string(LogRotateBytes + 1, 'y'));
  writer.Write("third", nullptr, 3);
  EXPECT_EQ(Tests::ReadFile(old), std::string(LogRotateBytes + 1, 'y'));
  EXPECT_NE(Tests::ReadFile(log_).find("third 3"), std::string::npos);
}

TEST_F(ServiceLogTest, TwoWriterProcessesAcrossARotationLoseNoLine) {
  // About 85 bytes a line, 425 kB in all: exactly one rotation (a second one would replace
  // the first ".old" by design), so every line must be in one of the two files.
  constexpr int LineCount = 2500;
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = ::fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      LogWriter writer(log_.string());
      std::string word = "writer-" + std::to_string(k) + "-padding-to-make-the-line-longer";
      for (int i = 0; i < LineCount; ++i) writer.Write(word.c_str(), nullptr, static_cast<uint32_t>(i));
      ::_exit(0);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(WIFEXITED(status));
  }
  std::map<int, std::vector<int>> seen;
  for (const fs::path& p : {fs::path(log_.string() + ".old"), log_}) {
    ASSERT_TRUE(fs::exists(p)) << p;
    for (const auto& line : Lines(p)) {
      int mo, d, h, mi, sec, ms, k, n, used = 0;
      unsigned long pid, session;
      int got = std::sscanf(line.c_str(), "%2d-%2d %2d:%2d:%2d.%3d [%lu/s%lu] writer-%d-padding-to-make-the-line-longer %d%n",
                            &mo, &d, &h, &mi, &sec, &ms, &pid, &session, &k, &n, &used);
      ASSERT_TRUE(got == 10 && static_cast<size_t>(used) == line.size() && (k == 0 || k == 1))
          << "mixed or broken line: " << line;
      seen[k].push_back(n);
    }
  }
  for (int k = 0; k < 2; ++k) {
    auto& got = seen[k];
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), static_cast<size_t>(LineCount)) << "writer " << k;
    for (int i = 0; i < LineCount; ++i) ASSERT_EQ(got[i], i);
  }
}

TEST_F(ServiceLogTest, LineWaitsForAnotherProcessAndFollowsItsRotation) {
  // This process plays the other writer: it holds the log's lock, moves the file aside and
  // only then lets go. The child's line must wait, then land in the new file.
  Tests::WriteFile(log_, "other 1\n");
  int fd = ::open(log_.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  pid_t kid = ::fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    ::close(fd);  // the parent's copy keeps the lock
    LogWriter(log_.string()).Write("child", nullptr, 2);
    ::_exit(0);
  }
  // The kernel lists a process that waits for a lock with an arrow in /proc/locks.
  EXPECT_TRUE(Tests::WaitUntil([&] {
    std::istringstream locks(Tests::ReadFile("/proc/locks"));
    for (std::string line; std::getline(locks, line);) {
      std::istringstream fields(line);
      std::string n, arrow, kind, mode, access, pid;
      if (fields >> n >> arrow >> kind >> mode >> access >> pid && arrow == "->" && pid == std::to_string(kid)) return true;
    }
    return false;
  })) << "the line did not wait for the lock";
  int status = 0;
  EXPECT_EQ(::waitpid(kid, &status, WNOHANG), 0) << "the line did not wait for the lock";
  ASSERT_EQ(::rename(log_.c_str(), (log_.string() + ".old").c_str()), 0);
  Tests::WriteFile(log_, "other 2\n");  // the other writer's next line, in the new file
  ::close(fd);                           // releases the lock
  ASSERT_EQ(::waitpid(kid, &status, 0), kid);
  EXPECT_EQ(Tests::ReadFile(log_.string() + ".old"), "other 1\n");
  ASSERT_EQ(Lines(log_).size(), 2u);
  EXPECT_EQ(Lines(log_)[0], "other 2");
  EXPECT_NE(Lines(log_)[1].find("child 2"), std::string::npos);
}

TEST(ServiceLogCutTest, WideTextIsCutAtACharacterBoundary) {
  std::string hangul;
  for (int i = 0; i < 40; ++i) hangul += "\xea\xb0\x80";  // three bytes each
  EXPECT_EQ(CutUtf8(hangul, 79), hangul.substr(0, 78)) << "26 whole characters";
  EXPECT_EQ(CutUtf8(std::string(79, 'a'), 79), std::string(79, 'a'));
  EXPECT_EQ(CutUtf8(std::string(80, 'a'), 79), std::string(79, 'a'));
  EXPECT_EQ(CutUtf8("ab\xf0\x9f\x98\x80", 5), "ab");
  EXPECT_EQ(CutUtf8("", 79), "");
}

}  // namespace
}  // namespace Pylonar::Service
