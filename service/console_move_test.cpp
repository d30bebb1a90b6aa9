#include "service/console_move.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "service/helper_test_sessions.h"
#include "service/parameters.h"
#include "service/service_paths.h"
#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"

namespace Pylonar::Service {
namespace {

constexpr uint32_t App = 5;
constexpr uint32_t Console = 2;

class ConsoleMoveTest : public testing::Test {
 protected:
  void SetUp() override {
    auto root = Tests::TestRoot() / "root";
    std::filesystem::create_directories(root);
    ::chmod(root.c_str(), 0755);
    ::setenv("PYLONAR_SERVICE_ROOT", root.c_str(), 1);
    ASSERT_EQ(SystemRoot(), root);
    t_.console = Console;
    t_.sessions[Console] = {SessionActive, ""};  // the sign-in screen
    t_.sessions[App] = {SessionDisconnected, "alice", 1000, 777};
  }
  bool Marked() { return ReadParamDword("MovedSession").has_value(); }

  Tests::ScopedFakeClock clock_;
  Tests::TableSessions t_;
  Tests::LogRecord log_;
  ConsoleMoves moves_{t_, log_.Fn()};
};

TEST_F(ConsoleMoveTest, MoveOutcomes) {
  struct Case {
    const char* what;
    uint32_t appState;
    uint32_t console;
    std::string consoleUser;
    int activateError;
    Service::ToolRun tool;
    char reply;
    std::vector<std::string> lines;
    bool marksKept;
  };
  const std::vector<Case> cases = {
      {"session on a screen already", SessionActive, Console, "", 0, {}, 'n', {"console-nothing 2"}, false},
      {"no console", SessionDisconnected, NoSession, "", 0, {}, 'n', {"console-nothing 4294967295"}, false},
      {"console is another user's", SessionDisconnected, Console, "bob", 0, {}, 'u', {"console-other-user 2"}, false},
      {"console at the sign-in screen", SessionDisconnected, Console, "", 0, {}, 'Y', {"console-moved 5"}, true},
      {"console shows the same user", SessionDisconnected, Console, "ALICE", 0, {}, 'Y', {"console-moved 5"}, true},
      {"logind refuses, the tool switches", SessionDisconnected, Console, "", EACCES, {true, 0, 0}, 'Y',
       {"console-connect-fail 13", "tscon-exit 0"}, true},
      {"logind refuses, no tool", SessionDisconnected, Console, "", EACCES, {false, ENOENT, 1}, 'f',
       {"console-connect-fail 13", "tscon-fail 2"}, false},
      {"logind refuses, the tool fails", SessionDisconnected, Console, "", EACCES, {true, 0, 1}, 'f',
       {"console-connect-fail 13", "tscon-exit 1"}, false},
  };
  for (const Case& c : cases) {
    ClearMovedMarks();
    log_.Clear();
    t_.console = c.console;
    t_.sessions[Console] = {SessionActive, c.consoleUser};
    t_.sessions[App].state = c.appState;
    t_.activateError = c.activateError;
    t_.toolRun = c.tool;
    EXPECT_EQ(moves_.MoveSessionToConsole(App), c.reply) << c.what;
    EXPECT_EQ(log_.Lines(), c.lines) << c.what;
    EXPECT_EQ(Marked(), c.marksKept) << c.what;
    if (c.marksKept) {
      ParamsDoc doc = LoadParams();
      EXPECT_EQ(doc["MovedLogon"], 777u) << c.what;
      EXPECT_EQ(doc["MovedAt"], static_cast<uint64_t>(clock_->UnixMs())) << c.what;
      EXPECT_EQ(t_.console, App) << c.what;
    }
  }
}

TEST_F(ConsoleMoveTest, TheServiceLocksAMovedSession20SecondsAfterTheProgramLeft) {
  ASSERT_EQ(moves_.MoveSessionToConsole(App), 'Y');
  t_.apps = {{App}, true};
  clock_->Advance(60000);
  moves_.CheckMovedSession();
  EXPECT_TRUE(t_.Locked().empty()) << "the program still runs there";

  t_.SetApps({{}, true});
  moves_.CheckMovedSession();  // first seen gone
  clock_->Advance(19999);
  moves_.CheckMovedSession();
  EXPECT_TRUE(t_.Locked().empty());

  // A kept display of 0 holds it back, logged once.
  WriteMovedDisplays(0);
  clock_->Advance(1);
  moves_.CheckMovedSession();
  moves_.CheckMovedSession();
  EXPECT_EQ(log_.Count("moved-no-display-kept 5"), 1u);
  EXPECT_TRUE(t_.Locked().empty());

  WriteMovedDisplays(1);
  t_.lockError = EIO;
  moves_.CheckMovedSession();
  EXPECT_EQ(log_.Count("moved-disconnect-fail 5"), 1u);
  EXPECT_TRUE(Marked()) << "tried again next turn";
  t_.lockError = 0;
  moves_.CheckMovedSession();
  EXPECT_EQ(log_.Count("moved-disconnected 5"), 1u);
  EXPECT_FALSE(Marked());
}

TEST_F(ConsoleMoveTest, StaleAndOffScreenMovesAreForgotten) {
  ASSERT_EQ(moves_.MoveSessionToConsole(App), 'Y');
  t_.sessions[App].logon = 999;  // signed out; a new logon took the number
  moves_.CheckMovedSession();
  EXPECT_EQ(log_.Count("moved-stale 5"), 1u);
  EXPECT_FALSE(Marked());

  t_.sessions[App] = {SessionDisconnected, "alice", 1000, 777};
  t_.console = Console;
  ASSERT_EQ(moves_.MoveSessionToConsole(App), 'Y');
  t_.console = Console;  // switched away again
  clock_->Advance(30000);
  moves_.CheckMovedSession();
  EXPECT_TRUE(Marked());
  clock_->Advance(1);
  moves_.CheckMovedSession();
  EXPECT_EQ(log_.Count("moved-not-console 5"), 1u);
  EXPECT_FALSE(Marked());
}

TEST_F(ConsoleMoveTest, TheHelperLocksOnceTheProgramLeftAndTheProgramMayReportItsOwnLock) {
  ASSERT_EQ(moves_.MoveSessionToConsole(App), 'Y');
  t_.apps = {{App}, true};
  int64_t t0 = clock_->TickMs();
  moves_.LockMovedSession(App);  // still there at the 80th look: nothing
  EXPECT_EQ(clock_->TickMs() - t0, 79 * 500);
  EXPECT_TRUE(t_.Locked().empty());
  EXPECT_TRUE(Marked());

  t_.SetApps({{}, true});
  moves_.LockMovedSession(App);
  EXPECT_EQ(t_.Locked(), std::vector<uint32_t>{App});
  EXPECT_EQ(log_.Count("moved-locked-by-helper 5"), 1u);
  EXPECT_FALSE(Marked());

  ASSERT_EQ(moves_.MoveSessionToConsole(App), 'n');  // on the console now
  ASSERT_TRUE(WriteParamDword("MovedSession", App));
  moves_.MarkLocked(7);
  EXPECT_TRUE(Marked());
  moves_.MarkLocked(App);
  EXPECT_EQ(log_.Count("moved-locked 5"), 1u);
  EXPECT_FALSE(Marked());
}

}  // namespace
}  // namespace Pylonar::Service
