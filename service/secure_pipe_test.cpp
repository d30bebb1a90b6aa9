#include "service/secure_pipe.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/text.h"
#include "service/helper_test_sessions.h"
#include "service/parameters.h"
#include "service/service_paths.h"
#include "service/test_screen.h"
#include "service/usb_bind.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Service {
namespace {
namespace fs = std::filesystem;

constexpr uint32_t App = 5;
constexpr uid_t User = 1000;

using Tests::RecordingInput;

// What the features behind the socket were asked; `added` is raised after each call.
struct FeatureRecord {
  std::mutex mu;
  std::vector<std::string> calls;
  Tests::EventCount added;
  void Add(std::string c) {
    {
      std::lock_guard lock(mu);
      calls.push_back(std::move(c));
    }
    added.Add();
  }
  size_t Count(const std::string& c) {
    std::lock_guard lock(mu);
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), c));
  }
};

std::string Hex(const std::string& bytes) { return Pylonar::Sys::Hex(bytes); }

std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }

std::string Text(size_t units) {
  std::string s = U16(static_cast<uint16_t>(units));
  for (size_t i = 0; i < units; ++i) s += std::string{'1', '\0'};
  return s;
}

class SecurePipeTest : public testing::Test {
 protected:
  void SetUp() override {
    // Other users reach the sockets and programs under the test root.
    ::chmod(Tests::TestRoot().c_str(), 0755);
    fs::path root = Tests::TestRoot() / "root";
    fs::create_directories(root);
    ::chmod(root.c_str(), 0755);
    ::setenv("PYLONAR_SERVICE_ROOT", root.c_str(), 1);
    ASSERT_EQ(SystemRoot(), root);

    sessions_.sessions[App] = {SessionActive, "alice", User};
    sessions_.console = App;
    appDir_ = Tests::MakeTempDir("app");
    copyDir_ = Tests::MakeTempDir("copy");
    sockDir_ = Tests::MakeTempDir("sock");
    for (const fs::path& d : {appDir_, copyDir_, sockDir_}) ::chmod(d.c_str(), 0755);
    fs::copy_file(PYLONAR_SECURE_TEST_CLIENT, appDir_ / "Pylonar");
    fs::copy_file(PYLONAR_SECURE_TEST_CLIENT, copyDir_ / "Pylonar");

    features_.vddShow = [this](uint16_t w, uint16_t h, uint16_t r, const ModeList& modes) {
      std::string m;
      for (auto& [mw, mh] : modes) m += " " + std::to_string(mw) + "x" + std::to_string(mh);
      rec_.Add("show " + std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(r) + m);
      return NamedResult{'Y', "vdd-" + std::to_string(++shows_), 0};
    };
    features_.vddHideRestoreOff = [this] { rec_.Add("hide-restore-off"); };
    features_.vddHide = [this] { rec_.Add("hide"); };
    features_.vddOff = [this] { rec_.Add("off"); };
    features_.shadowStart = [this](uint16_t port, bool udp) {
      rec_.Add("shadow " + std::to_string(port) + (udp ? " udp" : ""));
      return 'Y';
    };
    features_.shadowStop = [this](const char* why) { rec_.Add(std::string("shadow-stop ") + why); };
    features_.protectRequest = [this](char kind, const std::string& a) {
      rec_.Add(std::string("protect ") + kind + " " + std::to_string(a.size()));
      return true;
    };
    features_.frame = [] { return std::string("\x02\0\0\0\x01\0\0\0" "abcdefgh", 16); };
  }

  void TearDown() override { server_.reset(); }

  // A server for the test user's session; `sessionUid` is whom clients must run as.
  void StartServer(bool privileged, std::string appPath, uid_t sessionUid, std::optional<uid_t> installing = 2000,
                   bool serve = true) {
    SecurePipeConfig c;
    c.appSession = App;
    c.privileged = privileged;
    c.appPath = std::move(appPath);
    c.sessionUid = sessionUid;
    c.installingUid = installing;
    c.socketPath = (sockDir_ / SecurePipeName).string();
    c.socketOwner = sessionUid;
    c.ioTimeoutMs = ioTimeoutMs_;
    input_ = std::make_unique<SecureInput>(target_, log_.Fn());
    moves_ = std::make_unique<ConsoleMoves>(sessions_, log_.Fn());
    server_ = std::make_unique<SecurePipeServer>(c, sessions_, *input_, *moves_, features_, log_.Fn());
    if (recordLockLater_) server_->SetLockLater([this](uint32_t s) { rec_.Add("lock-later " + std::to_string(s)); });
    server_->SetAdministratorCheck([this](uid_t uid) { return admins_.count(uid) > 0; });
    std::string error;
    ASSERT_TRUE(server_->Listen(&error)) << error;
    if (serve) server_->Serve();
  }

  std::string Socket() const { return (sockDir_ / SecurePipeName).string(); }

  // Runs the test client as `uid` in `session` (none: outside any session); its output.
  std::string RunClient(const fs::path& program, uid_t uid, std::optional<uint32_t> session, const std::string& request,
                        size_t replyBytes) {
    std::vector<std::string> argv = {*Tests::FindTool("setpriv"), "--reuid=" + std::to_string(uid),
                                     "--regid=" + std::to_string(uid), "--clear-groups", "--", program.string(), Socket(),
                                     Hex(request), std::to_string(replyBytes)};
    Sys::ProcessOptions o;
    o.timeoutMs = Tests::Scaled(15000);
    if (session) o.env.emplace_back("PYLONAR_TEST_SESSION", std::to_string(*session));
    auto r = Sys::RunProcess(argv, o);
    EXPECT_TRUE(r.started && !r.timedOut) << r.error << r.err;
    return r.out;
  }

  // A client inside the test process (its user is root, its program the test program).
  Sys::UnixStream Connect() {
    sessions_.SetProcessSession(::getpid(), App);
    auto s = Sys::UnixStream::Connect(Socket(), 2000);
    EXPECT_TRUE(s.Valid());
    return s;
  }
  static std::string Ask(Sys::UnixStream& s, const std::string& request, size_t replyBytes) {
    if (!s.WriteAll(request, 2000)) return "write-failed";
    std::string got(replyBytes, '\0');
    if (replyBytes > 0 && !s.ReadExact(got.data(), replyBytes, 2000)) return "closed";
    return got;
  }
  // True when the server closed the connection (nothing more comes).
  static bool Closed(Sys::UnixStream& s) {
    char c;
    return !s.ReadExact(&c, 1, 2000) && errno != ETIMEDOUT;
  }

  Tests::TableSessions sessions_;
  Tests::LogRecord log_;
  RecordingInput target_;
  FeatureRecord rec_;
  SecureFeatures features_;
  std::set<uid_t> admins_;
  int shows_ = 0;
  int64_t ioTimeoutMs_ = 300;
  bool recordLockLater_ = true;
  fs::path appDir_, copyDir_, sockDir_;
  std::unique_ptr<SecureInput> input_;
  std::unique_ptr<ConsoleMoves> moves_;
  std::unique_ptr<SecurePipeServer> server_;
};

TEST_F(SecurePipeTest, OnlyTheSessionsUserSessionAndProgramAreServed) {
  PYLONAR_REQUIRE_TOOL("setpriv");
  StartServer(true, (appDir_ / "Pylonar").string(), User);
  struct stat st{};
  ASSERT_EQ(::stat(Socket().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, User);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The socket's modes keep other users out already; opened up, the peer check must hold.
  EXPECT_NE(RunClient(appDir_ / "Pylonar", 1001, App, "L", 1).find("connect-fail 13\n"), std::string::npos);
  ASSERT_EQ(::chmod(Socket().c_str(), 0666), 0);

  struct Case {
    const char* what;
    fs::path program;
    uid_t uid;
    std::optional<uint32_t> session;
    std::string logged;  // the refusal's line; empty when served
  };
  const std::vector<Case> cases = {
      {"the main program of the session", appDir_ / "Pylonar", User, App, ""},
      {"a copy of it at another path", copyDir_ / "Pylonar", User, App, "client-not-pylonar"},
      {"another session", appDir_ / "Pylonar", User, 6, "client-other-session 6"},
      {"no session", appDir_ / "Pylonar", User, std::nullopt, "client-other-session 4294967295"},
      {"another user", appDir_ / "Pylonar", 1001, App, "client-other-user 1001"},
  };
  for (const Case& c : cases) {
    log_.Clear();
    std::string out = RunClient(c.program, c.uid, c.session, "L", 1);
    EXPECT_NE(out.find("server-uid 0\n"), std::string::npos) << c.what << ": the client sees a root server\n" << out;
    if (c.logged.empty()) {
      EXPECT_NE(out.find("reply 6b\n"), std::string::npos) << c.what << "\n" << out;
      EXPECT_TRUE(log_.Lines().empty()) << c.what;
    } else {
      EXPECT_NE(out.find("closed \n"), std::string::npos) << c.what << ": refused before any byte\n" << out;
      ASSERT_TRUE(log_.written.WaitUntil([&] { return log_.CountPrefix(c.logged) == 1; })) << c.what;
    }
  }
}

TEST_F(SecurePipeTest, AHelperStartedByHandServesAnyProgramOfTheSession) {
  PYLONAR_REQUIRE_TOOL("setpriv");
  StartServer(false, "", User);
  EXPECT_NE(RunClient(copyDir_ / "Pylonar", User, App, "L", 1).find("reply 6b\n"), std::string::npos);
  EXPECT_NE(RunClient(copyDir_ / "Pylonar", User, 6, "L", 1).find("closed \n"), std::string::npos);
}

TEST_F(SecurePipeTest, MachineWideRequestsNeedTheInstallingUserOrAnAdministrator) {
  PYLONAR_REQUIRE_TOOL("setpriv");
  struct Case {
    const char* what;
    bool privileged;
    std::optional<uid_t> installing;
    bool admin;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"another user installed it", true, 2000, false, "66"},
      {"the session's user installed it", true, User, false, "6b"},
      {"the session's user is an administrator", true, 2000, true, "6b"},
      {"no install record, administrator", true, std::nullopt, true, "6b"},
      {"helper started by hand", false, User, true, "66"},
  };
  for (const Case& c : cases) {
    server_.reset();
    admins_.clear();
    if (c.admin) admins_.insert(User);
    log_.Clear();
    StartServer(c.privileged, c.privileged ? (appDir_ / "Pylonar").string() : "", User, c.installing);
    size_t before = rec_.Count("protect K 4");
    std::string out = RunClient(appDir_ / "Pylonar", User, App, "K" + U16(4) + std::string("1\0" "2\0" "7\0" "1\0", 8), 1);
    EXPECT_NE(out.find("reply " + c.reply + "\n"), std::string::npos) << c.what << "\n" << out;
    EXPECT_EQ(rec_.Count("protect K 4") - before, c.reply == "6b" ? 1u : 0u) << c.what;
    if (c.privileged && c.reply == "66") {
      EXPECT_EQ(log_.Count("client-not-admin 1000"), 1u) << c.what;
    }
  }
}

TEST_F(SecurePipeTest, CountsAboveTheirLimitsAndUnknownOpcodesEndTheConnection) {
  StartServer(true, OwnExePath(), 0, 0);
  struct Case {
    const char* what;
    std::string request;
    size_t replyBytes;
    std::string reply;  // empty: the connection ends
  };
  const std::vector<Case> cases = {
      {"K with 4000 units", "K" + Text(4000), 1, "k"},
      {"K with 4001 units", "K" + Text(4001), 0, ""},
      {"U with 4001 units", "U" + Text(4001), 0, ""},
      {"P with 4000 units", std::string("P\x01", 2) + Text(4000), 1, "f"},  // no protection in this build
      {"P with 4001 units", std::string("P\x01", 2) + Text(4001), 0, ""},
      {"X with 16 units", "X" + Text(16), 5, std::string("f\0\0\0\0", 5)},
      {"x with 17 units", "x" + Text(17), 0, ""},
      {"J with 16 units", std::string("J\x10\x27", 3) + Text(16), 5, std::string("f\0\0\0\0", 5)},  // no USB here
      {"J with 17 units", std::string("J\x10\x27", 3) + Text(17), 0, ""},
      {"J without its port", "J", 0, ""},
      {"M with 8 pairs", "M" + std::string(1, '\x08') + std::string(32, '\x01'), 1, "k"},
      {"M with 9 pairs", "M" + std::string(1, '\x09') + std::string(36, '\x01'), 0, ""},
      {"opcode N", "N", 0, ""},
      {"opcode O", "O", 0, ""},
      {"opcode Q", "Q", 0, ""},
      {"opcode 0", std::string(1, '\0'), 0, ""},
      {"a payload that stops short", "T" + std::string(3, '\x01'), 0, ""},
  };
  for (const Case& c : cases) {
    auto s = Connect();
    std::string got = Ask(s, c.request, c.replyBytes);
    if (c.reply.empty()) {
      EXPECT_TRUE(Closed(s)) << c.what;
    } else {
      EXPECT_EQ(got, c.reply) << c.what;
      EXPECT_EQ(Ask(s, "L", 1), "k") << c.what << ": the connection goes on";
    }
  }
  EXPECT_EQ(rec_.Count("protect K 4000"), 1u);
}

// True once the server has taken everything the client wrote (the kernel holds none of it
// unread), so it now waits in the middle of the request for the bytes that never come.
bool ReadByServer(const Sys::UnixStream& s) {
  return Tests::WaitUntil([&] {
    int unread = -1;
    return ::ioctl(s.Fd(), SIOCOUTQ, &unread) == 0 && unread == 0;
  });
}

TEST_F(SecurePipeTest, AStalledClientHoldsTheSharedLockOnlyUntilItsReadTimesOut) {
  StartServer(true, OwnExePath(), 0, 0);
  auto stalled = Connect();
  ASSERT_TRUE(stalled.WriteAll("K" + U16(10) + "ab", 1000));  // 2 of 20 bytes, then nothing
  ASSERT_TRUE(ReadByServer(stalled));
  auto other = Connect();
  EXPECT_EQ(Ask(other, "L", 1), "k") << "served once the stalled read timed out (300 ms here)";
  EXPECT_TRUE(Closed(stalled));
}

TEST_F(SecurePipeTest, AStalledPayloadHoldsNoLock) {
  ioTimeoutMs_ = 20000;  // far beyond the other client's wait
  StartServer(true, OwnExePath(), 0, 0);
  auto stalled = Connect();
  ASSERT_TRUE(stalled.WriteAll("K" + U16(10) + "ab", 1000));  // 2 of 20 bytes, then nothing
  ASSERT_TRUE(ReadByServer(stalled));
  auto other = Connect();
  EXPECT_EQ(Ask(other, "K" + Text(2), 1), "k") << "served while the stalled payload is still being read";
  EXPECT_EQ(Ask(other, "L", 1), "k");
}

TEST_F(SecurePipeTest, IdleConnectionsAreClosedAndOneUserHoldsAtMostFour) {
  Tests::ScopedFakeClock clock;
  StartServer(true, OwnExePath(), 0, 0);
  std::vector<Sys::UnixStream> idle;
  for (int i = 0; i < SecureConnectionsPerUid; ++i) {
    idle.push_back(Connect());
    ASSERT_EQ(Ask(idle.back(), "L", 1), "k") << i;
  }
  auto fifth = Connect();
  EXPECT_TRUE(Closed(fifth)) << "a fifth connection of the same user is refused at once";
  EXPECT_EQ(log_.Count("client-too-many 0"), 1u);

  clock->Advance(SecureIdleMs - 1);
  EXPECT_EQ(Ask(idle[0], "L", 1), "k") << "a request starts the idle time again";
  clock->Advance(1);
  for (size_t i = 1; i < idle.size(); ++i) EXPECT_TRUE(Closed(idle[i])) << i << ": idle for a minute";
  auto next = Connect();
  EXPECT_EQ(Ask(next, "L", 1), "k") << "the slots of the idle connections are free again";
  clock->Advance(SecureIdleMs);
  EXPECT_TRUE(Closed(idle[0]));
  EXPECT_TRUE(Closed(next));
}

// The idle minute counts from the last request's arrival: a request that arrives at 30 s and is
// finished at 89.999 s leaves the connection open; a minute after the last one it is closed.
TEST_F(SecurePipeTest, ARequestStartsTheIdleMinuteAgain) {
  Tests::ScopedFakeClock clock;
  StartServer(true, OwnExePath(), 0, 0);
  auto s = Connect();
  clock->Advance(30000);
  ASSERT_TRUE(s.WriteAll("K", 1000));
  ASSERT_TRUE(ReadByServer(s));  // the request has arrived; its text follows later
  clock->Advance(59999);
  EXPECT_EQ(Ask(s, Text(2), 1), "k");
  EXPECT_EQ(Ask(s, "L", 1), "k") << "closed although the last request arrived 59.999 s ago";
  clock->Advance(59999);
  EXPECT_EQ(Ask(s, "L", 1), "k");
  clock->Advance(60000);
  EXPECT_TRUE(Closed(s));
}

// The threads of this process.
size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST_F(SecurePipeTest, DisconnectsOfAMovedSessionShareOneCleanUpWorker) {
  recordLockLater_ = false;  // the real clean-up: it waits while the main program runs there
  sessions_.SetApps({{App}, true});
  ASSERT_TRUE(WriteParamDword("MovedSession", App));
  StartServer(true, OwnExePath(), 0, 0);
  const size_t before = ThreadCount();
  constexpr size_t Disconnects = 40;
  for (size_t i = 0; i < Disconnects; ++i) {
    {
      auto s = Connect();
      ASSERT_TRUE(s.WriteAll("A", 1000));
      ASSERT_EQ(Ask(s, "R" + U16(4000), 1), "Y");
    }
    // The connection's clean-up has run once its shadow server was stopped.
    ASSERT_TRUE(rec_.added.WaitUntil([&] { return rec_.Count("shadow-stop client gone") == i + 1; })) << i;
  }
  EXPECT_LE(ThreadCount(), before + 1) << "no thread per disconnect";
  EXPECT_TRUE(sessions_.Locked().empty()) << "the main program still runs in the session";
  sessions_.SetApps({{}, true});
  sessions_.console = App;
  ASSERT_TRUE(sessions_.lockAsked.WaitUntil([&] { return sessions_.Locked().size() == 1; }));
  // The clean-up writes its line once the lock it asked for has returned.
  ASSERT_TRUE(log_.written.WaitUntil([&] { return log_.Count("moved-locked-by-helper 5") > 0; }));
  EXPECT_EQ(log_.Count("moved-locked-by-helper 5"), 1u);
}

// A client that connected and ended, whose process id a process of the served session took
// over before the connection was taken, is refused: the check holds the process that
// connected, not whatever has its id now. Pids are handed out predictably only in a pid
// namespace of our own, so the case runs there (the test program runs itself again).
TEST_F(SecurePipeTest, AProcessIdTakenOverAfterConnectingIsRefused) {
  if (std::getenv("PYLONAR_TEST_IN_PID_NAMESPACE") == nullptr) {
    PYLONAR_REQUIRE_TOOL("unshare");
    std::string self = fs::read_symlink("/proc/self/exe").string();
    Sys::ProcessOptions o;
    o.timeoutMs = Tests::Scaled(60000);
    o.env = {{"PYLONAR_TEST_IN_PID_NAMESPACE", "1"}};
    auto r = Sys::RunProcess({*Tests::FindTool("unshare"), "--pid", "--fork", "--mount-proc", "--", self,
                              "--gtest_filter=SecurePipeTest.AProcessIdTakenOverAfterConnectingIsRefused"},
                             o);
    ASSERT_TRUE(r.started) << r.error;
    if (r.exitCode != 0 && r.out.empty()) GTEST_SKIP() << "no pid namespace here: " << r.err;
    if (r.out.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << r.out;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return;
  }
  StartServer(true, (appDir_ / "Pylonar").string(), 0, 0, /*serve=*/false);
  // The first client, of another session, connects, sends a machine-wide request and ends.
  const std::string request = "K" + U16(4) + std::string("1\0" "2\0" "7\0" "1\0", 8);
  Tests::ChildProcess first({(appDir_ / "Pylonar").string(), Socket(), Hex(request), "0"}, {{"PYLONAR_TEST_SESSION", "6"}});
  ASSERT_TRUE(first.Started());
  const pid_t pid = first.Pid();
  ASSERT_TRUE(Tests::WaitUntil([&] { return first.Log().find("quiet") != std::string::npos; })) << first.Log();
  first.Stop();
  // The main program of the served session gets the same id. A start may use up more than
  // one id (the sanitizers' helpers), so the counter is set a little further back each try, and
  // never below the namespace's first id (the kernel refuses a negative one).
  std::optional<Tests::ChildProcess> second;
  for (int back = 1; back <= 6 && back < pid && !second; ++back) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    {
      std::ofstream last("/proc/sys/kernel/ns_last_pid");
      last << (pid - back) << std::flush;
      ASSERT_TRUE(last.good()) << "ns_last_pid: " << std::strerror(errno);
    }
    second.emplace(std::vector<std::string>{(appDir_ / "Pylonar").string(), Socket(), "", "0", "5000"},
                   std::vector<std::pair<std::string, std::string>>{{"PYLONAR_TEST_SESSION", "5"}});
    ASSERT_TRUE(second->Started());
    if (second->Pid() != pid) second.reset();
  }
  if (!second) GTEST_SKIP() << "the id was not handed out again";

  server_->Serve();
  ASSERT_TRUE(log_.written.WaitUntil([&] { return log_.Count("client-unknown " + std::to_string(ESRCH)) == 1; }))
      << "the first connection is refused";
  ASSERT_TRUE(Tests::WaitUntil([&] { return second->Log().find("server-uid 0") != std::string::npos; }));
  EXPECT_EQ(rec_.Count("protect K 4"), 0u) << "the request of the ended client was not carried out";
}

TEST_F(SecurePipeTest, ExtraModesOutsideTheirRangeAreDropped) {
  StartServer(true, OwnExePath(), 0, 0);
  auto s = Connect();
  std::string modes = std::string("M\x03", 2) + U16(640) + U16(480) + U16(100) + U16(100) + U16(8000) + U16(1080);
  ASSERT_EQ(Ask(s, modes, 1), "k");
  std::string reply = Ask(s, "V" + U16(1920) + U16(1080) + U16(60), 1 + 2 + 10);
  EXPECT_EQ(reply, "Y" + U16(5) + std::string("v\0d\0d\0-\0" "1\0", 10));
  EXPECT_EQ(rec_.Count("show 1920x1080@60 640x480"), 1u);
}

TEST_F(SecurePipeTest, ArmingLasts30SecondsPerConnection) {
  Tests::ScopedFakeClock clock;
  StartServer(true, OwnExePath(), 0, 0);
  sessions_.sessions[App].state = SessionActive;  // C finds nothing to move
  auto s = Connect();
  const std::string zeros(8, '\0');
  EXPECT_EQ(Ask(s, "C", 1), "a");
  EXPECT_EQ(Ask(s, "F", 8), zeros);
  EXPECT_EQ(Ask(s, "R" + U16(4000), 1), "a");
  ASSERT_TRUE(s.WriteAll(std::string("I\x01\x01\x00\x00", 5) + std::string(10, '\0'), 1000));  // ignored
  ASSERT_TRUE(s.WriteAll("S", 1000));                                                            // ignored
  EXPECT_EQ(Ask(s, "L", 1), "k") << "unarmed requests keep the connection";
  EXPECT_TRUE(target_.Events().empty());
  EXPECT_EQ(log_.Count("sas-unavailable 95"), 0u);

  ASSERT_TRUE(s.WriteAll("A", 1000));
  EXPECT_EQ(Ask(s, "F", 16), std::string("\x02\0\0\0\x01\0\0\0" "abcdefgh", 16));
  EXPECT_EQ(Ask(s, "C", 1), "n");
  EXPECT_EQ(log_.Count("console-nothing 5"), 1u);
  ASSERT_TRUE(s.WriteAll(std::string("I\x01\x01\x07\x00", 5) + std::string(10, '\0'), 1000));
  ASSERT_TRUE(s.WriteAll("SS", 1000));
  EXPECT_EQ(Ask(s, "L", 1), "k");
  EXPECT_EQ(target_.Events(), (std::vector<std::string>{"button 0 down"})) << "sub-kind 7 is the left button";
  EXPECT_EQ(log_.Count("sas-unavailable 95"), 1u) << "once per helper";
  EXPECT_EQ(log_.Count("inject-press-ok 1"), 1u);

  // Another connection is not armed by this one's A.
  auto other = Connect();
  EXPECT_EQ(Ask(other, "F", 8), zeros);

  clock->Advance(29999);
  EXPECT_EQ(Ask(s, "F", 16).substr(8), "abcdefgh");
  clock->Advance(1);
  EXPECT_EQ(Ask(s, "F", 8), zeros) << "expired after 30000 ms";
  ASSERT_TRUE(s.WriteAll("A", 1000));
  ASSERT_TRUE(s.WriteAll("D", 1000));
  EXPECT_EQ(Ask(s, "F", 8), zeros) << "disarmed";
  ASSERT_TRUE(s.WriteAll("B", 1000));  // needs no arming
  EXPECT_EQ(Ask(s, "L", 1), "k");
  EXPECT_EQ(target_.Events().size(), 1u + 8u);
  EXPECT_EQ(target_.Events().back(), "key 92 up");
}

TEST_F(SecurePipeTest, UsbRequestsReachTheBinder) {
  std::vector<std::vector<std::string>> runs;
  UsbBindConfig c;
  c.findUsbip = [] { return std::optional<std::string>("/usr/sbin/usbip"); };
  c.run = [&runs](const std::vector<std::string>& argv, const Sys::ProcessOptions&) {
    runs.push_back(argv);
    Sys::ProcessResult r;
    r.started = true;
    r.exitCode = argv[1] == "unbind" ? 1 : 0;
    return r;
  };
  c.closePort = [](std::string*) { return true; };
  c.sysfs = Tests::TestRoot() / "no-sysfs";
  WriteUsbBound({});
  AddUsbFeatures(features_, std::make_shared<UsbBinder>(c, log_.Fn()));
  StartServer(true, OwnExePath(), 0, 0);
  auto s = Connect();
  auto text = [](const std::string& ascii) {
    std::string out = U16(static_cast<uint16_t>(ascii.size()));
    for (char ch : ascii) out += std::string{ch, '\0'};
    return out;
  };
  EXPECT_EQ(Ask(s, "X" + text("1-1.2"), 5), std::string("k\0\0\0\0", 5));
  EXPECT_EQ(ReadUsbBound(), std::vector<std::string>{"1-1.2"});
  EXPECT_EQ(Ask(s, "x" + text("1-1.2"), 5), std::string("e\1\0\0\0", 5));
  EXPECT_EQ(Ask(s, "X" + text("1-1;x"), 5), std::string("b\0\0\0\0", 5));
  EXPECT_EQ(Ask(s, "Z", 1), "k");
  EXPECT_EQ(Ask(s, "T" + U16(0x0781) + U16(0x5567) + U16(0) + U16(0x10), 1), "e") << "no disk of that device";
  EXPECT_EQ(Ask(s, "t" + U16(0x0781) + U16(0x5567), 1), "k");
  EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{{"/usr/sbin/usbip", "bind", "-b", "1-1.2"},
                                                         {"/usr/sbin/usbip", "unbind", "-b", "1-1.2"}}));
}

TEST_F(SecurePipeTest, ADisconnectUndoesWhatThatConnectionStarted) {
  StartServer(true, OwnExePath(), 0, 0);
  ASSERT_TRUE(WriteParamDword("MovedSession", App));
  {
    auto first = Connect();
    auto second = Connect();
    ASSERT_EQ(Ask(first, "V" + U16(1920) + U16(1080) + U16(60), 1 + 2 + 10).substr(0, 1), "Y");
    ASSERT_EQ(Ask(second, "V" + U16(1280) + U16(720) + U16(60), 1 + 2 + 10).substr(0, 1), "Y");
    EXPECT_EQ(server_->ShowCounter(), 2u);
    ASSERT_TRUE(first.WriteAll("A", 1000));
    ASSERT_EQ(Ask(first, "R" + U16(4000), 1), "Y");

    // The first connection showed the display, but the second showed it last.
    ASSERT_EQ(Ask(first, "w", 1), "k");
    first.Close();
    // The clean-up of a connection runs step by step on its own thread: wait for its last step.
    ASSERT_TRUE(rec_.added.WaitUntil(
        [&] { return rec_.Count("shadow-stop client gone") == 1 && rec_.Count("lock-later 5") == 1; }));
    EXPECT_EQ(rec_.Count("hide-restore-off"), 0u);

    second.Close();
    ASSERT_TRUE(rec_.added.WaitUntil(
        [&] { return rec_.Count("hide-restore-off") == 1 && rec_.Count("lock-later 5") == 2; }));
    EXPECT_EQ(rec_.Count("shadow-stop client gone"), 1u) << "only the starter's leaving stops the server";
    EXPECT_EQ(server_->ShownBy(), 0);
  }

  // v from the connection that showed the display hides it first: the off count rises by two.
  auto third = Connect();
  uint32_t off = server_->OffCounter();
  ASSERT_EQ(Ask(third, "V" + U16(1920) + U16(1080) + U16(60), 1 + 2 + 10).substr(0, 1), "Y");
  ASSERT_EQ(Ask(third, "v", 1), "k");
  EXPECT_EQ(server_->OffCounter(), off + 2);
  EXPECT_EQ(rec_.Count("hide"), 1u);
  EXPECT_EQ(rec_.Count("off"), 1u);
}

}  // namespace
}  // namespace Pylonar::Service

namespace Pylonar::Service {
namespace {

// The real program as a helper started by hand: it listens in the user's runtime folder and
// refuses a client that no session of its own holds.
TEST(HelperMainTest, AHandStartedHelperListensInTheUsersRuntimeFolder) {
  PYLONAR_REQUIRE_TOOL("setpriv");
  ::chmod(Tests::TestRoot().c_str(), 0755);
  fs::path runtime = Tests::MakeTempDir("nobody-run");
  ::chown(runtime.c_str(), 65534, 65534);
  ::chmod(runtime.c_str(), 0700);
  fs::path logDir = Tests::MakeTempDir("nobody-log");
  ::chmod(logDir.c_str(), 0777);
  std::string logFile = (logDir / "helper.log").string();
  const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  std::vector<std::string> argv = asNobody;
  argv.insert(argv.end(), {PYLONAR_SERVICE_PROGRAM, "helper", "5"});
  Tests::ChildProcess helper(argv, {{"XDG_RUNTIME_DIR", runtime.string()}, {"PYLONAR_HELPER_LOG", logFile},
                                    {"PYLONAR_SERVICE_ROOT", ""}, {"DISPLAY", ""}});
  ASSERT_TRUE(helper.Started());
  fs::path sock = runtime / "pylonar" / SecurePipeName;
  // The socket is made with no access at all and opened to its owner once it is bound.
  struct stat st{};
  ASSERT_TRUE(Tests::WaitUntil([&] { return ::stat(sock.c_str(), &st) == 0 && (st.st_mode & 0777) != 0; }, 15000))
      << helper.Log();
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(sock.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::vector<std::string> client = asNobody;
  client[0] = *Tests::FindTool("setpriv");
  client.insert(client.end(), {PYLONAR_SECURE_TEST_CLIENT, sock.string(), "4c", "1"});
  Sys::ProcessOptions o;
  o.timeoutMs = Tests::Scaled(15000);
  auto r = Sys::RunProcess(client, o);
  EXPECT_NE(r.out.find("server-uid 65534\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("closed \n"), std::string::npos) << r.out;
  ASSERT_TRUE(Tests::WaitUntil([&] { return Tests::ReadFile(logFile).find("] client-other-session ") != std::string::npos; }))
      << Tests::ReadFile(logFile);
  EXPECT_NE(Tests::ReadFile(logFile).find("] helper-run for session 5\n"), std::string::npos);
}

}  // namespace
}  // namespace Pylonar::Service
