#include "main/instance/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/hosts/vault.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar {

// The app log and crash file need their folder, as the program makes it at start.
static const bool DataFolderMade = [] {
  Sys::CreatePrivateDirs(Hosts::Vault::DataFolder());
  return true;
}();
namespace fs = std::filesystem;

namespace {

// Another holder of the instance lock, in this process (flock locks belong to the open file).
struct Holder {
  int fd = ::open(Instance::LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  Holder() { EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0); }
  ~Holder() { Release(); }
  void Release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::string AppLog() { return Sys::ReadWholeFile(Hosts::Vault::DataFolder() / Base::App::LogName).value_or(""); }

int64_t RealMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TEST(SingleInstance, FirstOwnsLaterWithoutWaitSwitchHandsOffAtOnce) {
  Tests::ScopedFakeClock clock;
  ASSERT_TRUE(Instance::SingleInstance({"--host", "a"}));
  EXPECT_TRUE(Instance::OwnsLock());
  EXPECT_TRUE(Instance::LockHeldElsewhere());  // a second opener sees it taken
  EXPECT_EQ(Instance::GetArgs(), (Args{"--host", "a"}));
  EXPECT_EQ(fs::status(Instance::LockPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SingleInstance, WaitSwitchWaitsForTheLockUpToSixtySeconds) {
  Tests::ScopedFakeClock clock;
  Holder old;
  int64_t start = clock->TickMs();
  // The old owner lets go after 30 s of program time.
  auto release = clock->Schedule(30000, 0, [&] { old.Release(); });
  ASSERT_TRUE(Instance::SingleInstance({"--wait-for", "not-a-number"}));
  EXPECT_GE(clock->TickMs() - start, 30000);
  EXPECT_LT(clock->TickMs() - start, 31000);
  // The value did not parse, so the switch stays.
  EXPECT_EQ(Instance::GetArgs(), (Args{"--wait-for", "not-a-number"}));
}

TEST(SingleInstance, WaitSwitchGivesUpAfterSixtySecondsAndHandsOff) {
  Tests::ScopedFakeClock clock;
  Holder old;
  int64_t start = clock->TickMs();
  EXPECT_FALSE(Instance::SingleInstance({"--wait-for", "x"}));
  EXPECT_EQ(clock->TickMs() - start, 60000);

  // Without the switch there is no wait at all.
  start = clock->TickMs();
  EXPECT_FALSE(Instance::SingleInstance({"--host", "a"}));
  EXPECT_EQ(clock->TickMs() - start, 0);
}

TEST(SingleInstance, WaitSwitchWaitsForTheOldProcessAndKillsNothing) {
  Tests::ChildProcess slow({"sleep", "30"});
  ASSERT_TRUE(slow.Started());
  Instance::Timing t;
  t.processWaitMs = 300;  // instead of 15 s
  int64_t start = RealMs();
  ASSERT_TRUE(Instance::SingleInstance({"--wait-for", std::to_string(slow.Pid()), "--quick-open"}, t));
  EXPECT_GE(RealMs() - start, 250);
  EXPECT_TRUE(slow.Running());  // waited for, not ended
  EXPECT_EQ(Instance::GetArgs(), Args{"--quick-open"});
}

TEST(SingleInstance, WaitEndsAsSoonAsTheOldProcessEnds) {
  Tests::ChildProcess quick({"sleep", "0.2"});
  ASSERT_TRUE(quick.Started());
  int64_t start = RealMs();
  ASSERT_TRUE(Instance::SingleInstance({"--wait-for", std::to_string(quick.Pid())}));  // 15 s at most
  EXPECT_LT(RealMs() - start, 5000);
}

TEST(HandOff, ListenerReceivesAndLogsRedacted) {
  ASSERT_TRUE(Instance::SingleInstance({}));
  std::mutex mu;
  std::vector<Args> got;
  Tests::EventCount received;
  Instance::Listen([&](Args a) {
    {
      std::lock_guard lock(mu);
      got.push_back(std::move(a));
    }
    received.Add();
  });
  ASSERT_TRUE(Tests::WaitUntil([] { return fs::exists(Instance::SocketPath()); }));
  Instance::HandOff({"--host", "pc1"});
  Instance::HandOff({"pylonar://invite?key=SECRET"});
  ASSERT_TRUE(received.WaitUntil([&] {
    std::lock_guard lock(mu);
    return got.size() == 2;
  }));
  Instance::StopListening();
  EXPECT_EQ(got[0], (Args{"--host", "pc1", "--handed-over"}));
  EXPECT_EQ(got[1], (Args{"pylonar://invite?key=SECRET", "--handed-over"}));
  std::string log = AppLog();
  EXPECT_NE(log.find("Hand-off received: --host | pc1 | --handed-over"), std::string::npos) << log;
  EXPECT_NE(log.find("Hand-off received: --handed-over | (link arguments hidden)"), std::string::npos) << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
}

TEST(HandOff, SilentWithoutAListener) {
  int64_t start = RealMs();
  Instance::HandOff({"--host", "pc1"});
  EXPECT_LT(RealMs() - start, 2500);
}

// Two real processes: the second hands its arguments over and ends; a restart ends as the
// only instance (the successor waits for the old process, then takes the lock); links never
// reach the log.
TEST(TwoProcesses, HandOffAndRestart) {
  Tests::ChildProcess first({PYLONAR_INSTANCE_PROBE, "--host", "one"});
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(Tests::WaitUntil([&] { return first.Log().find("owner ") != std::string::npos; }, 10000)) << first.Log();
  ASSERT_TRUE(Tests::WaitUntil([] { return fs::exists(Instance::SocketPath()); }));

  auto second = Sys::RunProcess({PYLONAR_INSTANCE_PROBE, "--host", "two", "pylonar://room/SECRET"}, {.timeoutMs = 10000});
  EXPECT_EQ(second.exitCode, 3);
  ASSERT_TRUE(Tests::WaitUntil([&] { return first.Log().find("got --host | --handed-over | (link arguments hidden)") != std::string::npos; }))
      << first.Log();
  EXPECT_TRUE(first.Running());

  // Restart: the first starts its successor with the wait switch and ends 300 ms later.
  pid_t oldPid = first.Pid();
  EXPECT_EQ(Sys::RunProcess({PYLONAR_INSTANCE_PROBE, "--probe-restart"}, {.timeoutMs = 10000}).exitCode, 3);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !first.Running(); }, 10000));
  ASSERT_TRUE(Tests::WaitUntil([&] {
    std::string log = first.Log();  // the successor writes to the same output
    return log.find("owner ", log.find("owner ") + 1) != std::string::npos;
  }, 10000)) << first.Log();
  std::string log = first.Log();
  std::string line = log.substr(log.find("owner ", log.find("owner ") + 1));
  line = line.substr(0, line.find('\n'));
  EXPECT_EQ(line.find(std::to_string(oldPid)), std::string::npos) << line;
  EXPECT_EQ(line.back(), ' ') << "the successor runs with no arguments: " << line;
  EXPECT_TRUE(Instance::LockHeldElsewhere());

  // The successor is now the only instance: a later start hands over to it.
  EXPECT_EQ(Sys::RunProcess({PYLONAR_INSTANCE_PROBE, "--probe-exit"}, {.timeoutMs = 10000}).exitCode, 3);
  ASSERT_TRUE(Tests::WaitUntil([] { return !Instance::LockHeldElsewhere(); }, 10000));
  std::string appLog = AppLog();
  EXPECT_EQ(appLog.find("SECRET"), std::string::npos) << appLog;
  EXPECT_NE(appLog.find("(link arguments hidden)"), std::string::npos) << appLog;
}

}  // namespace Pylonar
