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

  // Without the switch, with no instance that takes the start, it waits as long.
  start = clock->TickMs();
  EXPECT_FALSE(Instance::SingleInstance({"--host", "a"}));
  EXPECT_EQ(clock->TickMs() - start, 60000);
  EXPECT_NE(AppLog().find(Instance::LockGiveUpLog), std::string::npos) << AppLog();
}

// An owner that takes no hand-off (it is still starting, or quitting) leaves the start to
// itself: it gets the lock as soon as the owner lets go.
TEST(SingleInstance, AStartNoOwnerTakesRunsOnceTheLockIsFree) {
  Tests::ScopedFakeClock clock;
  Holder old;
  int64_t start = clock->TickMs();
  auto release = clock->Schedule(2000, 0, [&] { old.Release(); });
  ASSERT_TRUE(Instance::SingleInstance({"--host", "a"}));
  EXPECT_GE(clock->TickMs() - start, 2000);
  EXPECT_LT(clock->TickMs() - start, 2200);
  EXPECT_TRUE(Instance::OwnsLock());
  EXPECT_EQ(Instance::GetArgs(), (Args{"--host", "a"}));
  EXPECT_NE(AppLog().find(Instance::LockWaitLog), std::string::npos) << AppLog();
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
  Instance::Listen([&](ReceivedHandOff a) {
    ASSERT_TRUE(a.Take());
    {
      std::lock_guard lock(mu);
      got.push_back(std::move(a.args));
    }
    received.Add();
  });
  ASSERT_TRUE(Tests::WaitUntil([] { return fs::exists(Instance::SocketPath()); }));
  EXPECT_TRUE(Instance::HandOff({"--host", "pc1"}));
  EXPECT_TRUE(Instance::HandOff({"pylonar://invite?key=SECRET"}));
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

// The sender hears "taken" only from a receiver that took the hand-off: one left untaken
// (the receiver is busy past the limit) or sent while the owner quits is not taken.
TEST(HandOff, TakenOnlyWhenTheReceiverTakesIt) {
  ASSERT_TRUE(Instance::SingleInstance({}));
  std::mutex mu;
  std::vector<ReceivedHandOff> kept;
  Tests::EventCount received;
  Instance::Timing t;
  t.readMs = 300;  // the receiver's time to take one, instead of 5 s
  Instance::Listen([&](ReceivedHandOff a) {
    {
      std::lock_guard lock(mu);
      kept.push_back(std::move(a));  // taken later, or never
    }
    received.Add();
  }, t);
  ASSERT_TRUE(Tests::WaitUntil([] { return fs::exists(Instance::SocketPath()); }));
  EXPECT_FALSE(Instance::HandOff({"--host", "late"}));
  ASSERT_TRUE(received.WaitUntil([&] {
    std::lock_guard lock(mu);
    return kept.size() == 1;
  }));
  EXPECT_FALSE(kept[0].Take()) << "the sender no longer waits";
  EXPECT_NE(AppLog().find("Hand-off not taken: it was not taken in time"), std::string::npos) << AppLog();

  Instance::BeginQuitting();
  EXPECT_FALSE(Instance::HandOff({"--host", "while-quitting"}));
  ASSERT_TRUE(received.WaitUntil([&] {
    std::lock_guard lock(mu);
    return kept.size() == 2;
  }));
  EXPECT_FALSE(kept[1].Take());
  EXPECT_NE(AppLog().find("Hand-off not taken: this instance is quitting"), std::string::npos) << AppLog();
  Instance::StopListening();
}

TEST(HandOff, NotTakenWithoutAListener) {
  int64_t start = RealMs();
  EXPECT_FALSE(Instance::HandOff({"--host", "pc1"}));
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

  auto second = Sys::RunProcess({PYLONAR_INSTANCE_PROBE, "--host", "two", "pylonar://room/SECRET"},
                                {.timeoutMs = Tests::Scaled(10000)});
  EXPECT_EQ(second.exitCode, 3);
  ASSERT_TRUE(Tests::WaitUntil([&] { return first.Log().find("got --host | --handed-over | (link arguments hidden)") != std::string::npos; }))
      << first.Log();
  EXPECT_TRUE(first.Running());

  // Restart: the first starts its successor with the wait switch and ends 300 ms later.
  pid_t oldPid = first.Pid();
  EXPECT_EQ(Sys::RunProcess({PYLONAR_INSTANCE_PROBE, "--probe-restart"}, {.timeoutMs = Tests::Scaled(10000)}).exitCode,
            3);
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
  EXPECT_EQ(Sys::RunProcess({PYLONAR_INSTANCE_PROBE, "--probe-exit"}, {.timeoutMs = Tests::Scaled(10000)}).exitCode, 3);
  ASSERT_TRUE(Tests::WaitUntil([] { return !Instance::LockHeldElsewhere(); }, 10000));
  std::string appLog = AppLog();
  EXPECT_EQ(appLog.find("SECRET"), std::string::npos) << appLog;
  EXPECT_NE(appLog.find("(link arguments hidden)"), std::string::npos) << appLog;
}

// Two real processes: a start made while the owner quits (it still holds the lock and
// listens) is not taken by it; the start waits for the lock and runs itself once the owner
// has ended. Then it is the owner a later start is handed to.
TEST(TwoProcesses, AStartWhileTheOwnerQuitsRunsItself) {
  Tests::ChildProcess first({PYLONAR_INSTANCE_PROBE, "--host", "one"});
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(Tests::WaitUntil([&] { return first.Log().find("owner ") != std::string::npos; }, 10000)) << first.Log();
  ASSERT_TRUE(Tests::WaitUntil([] { return fs::exists(Instance::SocketPath()); }));
  EXPECT_EQ(Sys::RunProcess({PYLONAR_INSTANCE_PROBE, "--probe-quit"}, {.timeoutMs = Tests::Scaled(10000)}).exitCode, 3);
  ASSERT_TRUE(Tests::WaitUntil([&] { return first.Log().find("got --probe-quit") != std::string::npos; })) << first.Log();
  EXPECT_TRUE(Instance::LockHeldElsewhere());

  Tests::ChildProcess second({PYLONAR_INSTANCE_PROBE, "--host", "two"});
  ASSERT_TRUE(second.Started());
  ASSERT_TRUE(Tests::WaitUntil([&] { return second.Log().find("owner ") != std::string::npos || !second.Running(); }))
      << second.Log();
  EXPECT_NE(second.Log().find("owner " + std::to_string(second.Pid()) + " --host | two"), std::string::npos)
      << "the start was lost: " << second.Log() << "\n" << first.Log();
  EXPECT_NE(first.Log().find("left --host | two | --handed-over"), std::string::npos) << first.Log();
  EXPECT_TRUE(Tests::WaitUntil([&] { return !first.Running(); }, 10000));
  EXPECT_NE(AppLog().find(Instance::LockWaitLog), std::string::npos) << AppLog();

  EXPECT_EQ(Sys::RunProcess({PYLONAR_INSTANCE_PROBE, "--probe-exit"}, {.timeoutMs = Tests::Scaled(10000)}).exitCode, 3);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !second.Running(); }, 10000)) << second.Log();
  EXPECT_NE(second.Log().find("got --probe-exit"), std::string::npos) << second.Log();
}

}  // namespace Pylonar
