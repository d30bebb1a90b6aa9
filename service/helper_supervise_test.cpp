#include "service/helper_supervise.h"

#include <sys/stat.h>

#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "service/helper_test_sessions.h"
#include "service/service_main.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Service {
namespace {

using Tests::TableSessions;
constexpr uint32_t Greeter = 0x40000001;

TEST(HelperChoiceTest, SessionChoiceTable) {
  struct Case {
    const char* what;
    bool readable;
    std::vector<uint32_t> apps;
    uint32_t console;
    std::map<uint32_t, TableSessions::Session> sessions;
    int64_t target, app;
    std::string reason;
    std::set<uid_t> maySignIn = {1000};  // who installed the service or administers the PC
  };
  const uint32_t disc = SessionDisconnected, act = SessionActive;
  const std::vector<Case> cases = {
      {"process list unreadable", false, {3}, 3, {{3, {act, "alice"}}}, -3, -1, "process list unreadable: keep"},
      {"no main program", true, {}, 3, {{3, {act, "alice"}}}, -1, -1, "no Pylonar: none"},
      {"on the console", true, {5, 3}, 3, {{3, {act, "alice"}}, {5, {act, "alice"}}}, 3, 3, "Pylonar's session (console)"},
      {"active remote session, console shows another user", true, {4, 7}, 2,
       {{2, {act, "bob"}}, {4, {disc, "alice"}}, {7, {act, "alice"}}}, 7, 7, "Pylonar's session (connected)"},
      {"disconnected, no console", true, {5}, NoSession, {{5, {disc, "alice"}}}, -1, -1, "no console"},
      {"disconnected, console at the sign-in screen", true, {5}, Greeter,
       {{Greeter, {act, ""}}, {5, {disc, "alice"}}}, Greeter, 5, "Pylonar's session disconnected: console sign-in screen"},
      {"two disconnected users, console is the second", true, {5, 6}, 2,
       {{2, {act, "Bob"}}, {5, {disc, "alice"}}, {6, {disc, "bob"}}}, 2, 6,
       "Pylonar's session disconnected: console, same user"},
      {"disconnected, console is another user's", true, {5}, 2, {{2, {act, "bob"}}, {5, {disc, "alice"}}}, -1, -1,
       "console is another user's: none"},
      {"a state that cannot be read is not active", true, {9}, Greeter,
       {{Greeter, {act, ""}}, {9, {SessionDown, "alice"}}}, Greeter, 9,
       "Pylonar's session disconnected: console sign-in screen"},
      {"sign-in screen, the user neither installed the service nor administers the PC", true, {5}, Greeter,
       {{Greeter, {act, ""}}, {5, {disc, "mallory", 1001}}}, -1, -1, "console sign-in screen, user not allowed: none"},
      {"sign-in screen, the second user may", true, {5, 6}, Greeter,
       {{Greeter, {act, ""}}, {5, {disc, "mallory", 1001}}, {6, {disc, "alice", 1000}}}, Greeter, 6,
       "Pylonar's session disconnected: console sign-in screen"},
  };
  for (const Case& c : cases) {
    TableSessions t;
    t.apps = {c.apps, c.readable};
    t.console = c.console;
    t.sessions = c.sessions;
    HelperChoice got = PickHelperSession(t, [&](uid_t uid) { return c.maySignIn.count(uid) > 0; });
    EXPECT_EQ(got.target, c.target) << c.what;
    EXPECT_EQ(got.appSession, c.app) << c.what;
    EXPECT_EQ(got.reason, c.reason) << c.what;
  }
}

// A launcher whose processes the test ends by hand.
struct FakeProcessState {
  bool ended = false;
  int exitCode = 0;
  bool terminated = false;
};

class FakeProcess final : public HelperProcess {
 public:
  explicit FakeProcess(std::shared_ptr<FakeProcessState> s) : s_(std::move(s)) {}
  bool Ended(int& exitCode) override {
    exitCode = s_->exitCode;
    return s_->ended || s_->terminated;
  }
  void Terminate() override { s_->terminated = true; }

 private:
  std::shared_ptr<FakeProcessState> s_;
};

class FakeLauncher final : public HelperLauncher {
 public:
  std::unique_ptr<HelperProcess> Launch(uint32_t target, uint32_t app, int& error) override {
    launches.emplace_back(target, app);
    if (fail != 0) {
      error = fail;
      return nullptr;
    }
    states.push_back(std::make_shared<FakeProcessState>());
    return std::make_unique<FakeProcess>(states.back());
  }
  std::vector<std::pair<uint32_t, uint32_t>> launches;
  std::vector<std::shared_ptr<FakeProcessState>> states;
  int fail = 0;
};

class SupervisionTest : public testing::Test {
 protected:
  SupervisionTest() : supervisor_(sessions_, launcher_, log_.Fn()) {
    sessions_.console = 2;
    sessions_.sessions = {{2, {SessionActive, "alice"}}, {7, {SessionActive, "alice"}}};
  }
  Tests::ScopedFakeClock clock_;
  TableSessions sessions_;
  FakeLauncher launcher_;
  Tests::LogRecord log_;
  HelperSupervisor supervisor_;
};

TEST_F(SupervisionTest, StartsRestartsAndReplacesWithOneTargetLinePerChange) {
  sessions_.apps = {{2}, true};
  supervisor_.SuperviseHelper();
  supervisor_.SuperviseHelper();
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"target Pylonar's session (console) 2", "helper-started 2"}));
  ASSERT_EQ(launcher_.launches.size(), 1u);
  EXPECT_EQ(supervisor_.HelperSession(), 2u);

  // It crashed: started again, with its exit code logged and no new target line.
  launcher_.states[0]->ended = true;
  launcher_.states[0]->exitCode = 3;
  supervisor_.SuperviseHelper();
  EXPECT_EQ(log_.Count("helper-ended 3"), 1u);
  EXPECT_EQ(log_.CountPrefix("target "), 1u);
  EXPECT_EQ(launcher_.launches.size(), 2u);

  // The choice changes: the running helper is replaced.
  sessions_.apps = {{7}, true};
  supervisor_.SuperviseHelper();
  EXPECT_TRUE(launcher_.states[1]->terminated);
  EXPECT_EQ(launcher_.launches.back(), std::make_pair(7u, 7u));
  EXPECT_EQ(log_.Count("target Pylonar's session (connected) 7"), 1u);
  EXPECT_EQ(supervisor_.HelperSession(), 7u);

  // The process list cannot be read: everything stays as it is.
  sessions_.apps = {{}, false};
  supervisor_.SuperviseHelper();
  supervisor_.SuperviseHelper();
  EXPECT_EQ(log_.Count("target process list unreadable: keep 4294967293"), 1u);
  EXPECT_FALSE(launcher_.states[2]->terminated);
  EXPECT_EQ(launcher_.launches.size(), 3u);
}

TEST_F(SupervisionTest, OutlivesAQuickRestartOfTheMainProgramBySixSeconds) {
  sessions_.apps = {{2}, true};
  supervisor_.SuperviseHelper();
  sessions_.apps = {{}, true};
  supervisor_.SuperviseHelper();
  EXPECT_EQ(log_.Count("target no Pylonar: none 4294967295"), 1u);
  clock_->Advance(3000);
  sessions_.apps = {{2}, true};  // back within 6 s
  supervisor_.SuperviseHelper();
  EXPECT_EQ(launcher_.launches.size(), 1u) << "the same helper serves the restarted program";
  EXPECT_FALSE(launcher_.states[0]->terminated);

  sessions_.apps = {{}, true};
  supervisor_.SuperviseHelper();  // first seen gone now
  clock_->Advance(5999);
  supervisor_.SuperviseHelper();
  EXPECT_FALSE(launcher_.states[0]->terminated);
  clock_->Advance(1);
  supervisor_.SuperviseHelper();
  EXPECT_TRUE(launcher_.states[0]->terminated);
  EXPECT_FALSE(supervisor_.HelperSession());
  EXPECT_EQ(log_.CountPrefix("target "), 4u) << "console, none, console, none";
}

TEST_F(SupervisionTest, LaunchFailuresAreLoggedAtMostOncePerMinute) {
  sessions_.apps = {{2}, true};
  launcher_.fail = EPERM;
  supervisor_.SuperviseHelper();
  clock_->Advance(2000);
  supervisor_.SuperviseHelper();
  clock_->Advance(57999);
  supervisor_.SuperviseHelper();
  EXPECT_EQ(log_.Count("helper-launch-fail " + std::to_string(EPERM)), 1u);
  EXPECT_EQ(launcher_.launches.size(), 3u) << "every supervision tries again";
  clock_->Advance(1);
  supervisor_.SuperviseHelper();
  EXPECT_EQ(log_.Count("helper-launch-fail " + std::to_string(EPERM)), 2u);
  EXPECT_FALSE(supervisor_.HelperSession());

  launcher_.fail = 0;
  supervisor_.SuperviseHelper();
  EXPECT_EQ(supervisor_.HelperSession(), 2u);
  ShuttingDownFlag().store(true);
  sessions_.apps = {{7}, true};
  supervisor_.SuperviseHelper();
  EXPECT_EQ(supervisor_.HelperSession(), 2u) << "nothing changes while the system shuts down";
  ShuttingDownFlag().store(false);
}

TEST(HelperLaunchTest, RunsTheHelperCommandWithTheSessionsDisplayOnly) {
  namespace fs = std::filesystem;
  fs::path dir = Tests::MakeTempDir("launch");
  fs::path out = dir / "seen";
  fs::path program = Tests::WriteFile(dir / "pylonar-service",
                                      "#!/bin/sh\necho \"$@\" > " + out.string() + ".tmp\nenv >> " + out.string() +
                                          ".tmp\nmv " + out.string() + ".tmp " + out.string() + "\nexec sleep 30\n");
  ::chmod(program.c_str(), 0755);
  ::setenv("PYLONAR_SECRET_OF_THE_SERVICE", "1", 1);
  ::chmod(Tests::TestRoot().c_str(), 0755);
  ::chmod(dir.c_str(), 0755);
  fs::path root = Tests::MakeTempDir("root");
  ::setenv("PYLONAR_SERVICE_ROOT", root.c_str(), 1);
  fs::path xauth = Tests::WriteFile(dir / "alice.xauth", "cookie of alice");
  ASSERT_EQ(::chown(xauth.c_str(), 1000, 1000), 0);
  ::chmod(xauth.c_str(), 0600);
  TableSessions t;
  t.sessions[4].display = ":42";
  t.sessions[4].xauthority = xauth.string();
  auto launcher = MakeProcessLauncher(t, program.string());
  int error = 0;
  auto proc = launcher->Launch(4, 9, error);
  ASSERT_TRUE(proc) << error;
  ASSERT_TRUE(Tests::WaitUntil([&] { return fs::exists(out); }, 10000));
  std::string seen = Tests::ReadFile(out);
  EXPECT_EQ(seen.rfind("helper 9\n", 0), 0u) << seen;
  EXPECT_NE(seen.find("\nDISPLAY=:42\n"), std::string::npos) << seen;
  const fs::path copy = root / "run/pylonar/xauth/session-4";
  EXPECT_NE(seen.find("\nXAUTHORITY=" + copy.string() + "\n"), std::string::npos)
      << "the helper opens a root-owned copy, never the user's path\n" << seen;
  EXPECT_EQ(Tests::ReadFile(copy), "cookie of alice");
  struct stat st{};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(seen.find("PYLONAR_SECRET_OF_THE_SERVICE"), std::string::npos) << "the service's environment stays behind";
  int code = 0;
  EXPECT_FALSE(proc->Ended(code));
  proc->Terminate();
  EXPECT_TRUE(proc->Ended(code));

  Tests::WriteFile(xauth, "swapped later");
  EXPECT_EQ(Tests::ReadFile(copy), "cookie of alice") << "a change of the user's file after the launch does not reach it";

  auto missing = MakeProcessLauncher(t, (dir / "none").string());
  EXPECT_FALSE(missing->Launch(4, 9, error));
  EXPECT_EQ(error, ENOENT);
}

TEST(HelperLaunchTest, TheAuthorityFileIsTakenOnlyAsTheUsersOwnFile) {
  namespace fs = std::filesystem;
  ::chmod(Tests::TestRoot().c_str(), 0755);
  fs::path root = Tests::MakeTempDir("root");
  ::setenv("PYLONAR_SERVICE_ROOT", root.c_str(), 1);
  fs::path home = Tests::MakeTempDir("home");
  ::chmod(home.c_str(), 0755);
  auto own = [](const fs::path& p, uid_t uid) {
    EXPECT_EQ(::lchown(p.c_str(), uid, uid), 0);
    return p;
  };
  fs::path mine = own(Tests::WriteFile(home / "mine", "cookie"), 1000);
  fs::path link = home / "link";
  fs::create_symlink(mine, link);
  own(link, 1000);
  fs::path roots = Tests::WriteFile(home / "roots", "root's secret");
  fs::path closed = Tests::MakeTempDir("closed");
  ::chmod(closed.c_str(), 0700);  // root's folder: the user cannot enter it
  fs::path inside = own(Tests::WriteFile(closed / "theirs", "cookie"), 1000);
  struct Case {
    const char* what;
    fs::path path;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"the user's own file", mine, true},
      {"a link to it", link, false},
      {"a file of another user", roots, false},
      {"a file behind a folder the user cannot enter", inside, false},
      {"no file", home / "missing", false},
  };
  for (const Case& c : cases) {
    fs::remove(root / "run/pylonar/xauth/session-7");
    std::string copy = CopyXauthority(c.path.string(), 1000, 7);
    EXPECT_EQ(!copy.empty(), c.taken) << c.what;
    if (c.taken) {
      EXPECT_EQ(Tests::ReadFile(copy), "cookie") << c.what;
    }
  }
}

}  // namespace
}  // namespace Pylonar::Service
