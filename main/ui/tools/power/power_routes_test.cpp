#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "main/hosts/power_commands.h"
#include "main/ssh/testdata/ssh_server.h"
#include "main/ui/tools/power/power_routes.h"

namespace {
using namespace Pylonar;
using UI::PowerRdpSession;
using UI::PowerRoutes;
using Status = PowerRdpSession::Status;

// A session whose status follows a script: Connecting for `connectPolls` looks, then
// `end` (Connected or Closed); a connected one drops after `upPolls` looks.
struct FakeSession : PowerRdpSession {
  int connectPolls = 1, upPolls = 1000;
  Status end = Status::Connected;
  mutable int looks = 0;
  std::vector<std::string> typed;
  int escapes = 0;
  bool* closed = nullptr;
  std::vector<std::string>* typedLog = nullptr;  // outlive the session
  int* escapeLog = nullptr;
  Status CurrentStatus() const override {
    ++looks;
    if (closed && *closed) return Status::Closed;
    if (looks <= connectPolls) return Status::Connecting;
    if (end == Status::Connected && looks > connectPolls + upPolls) return Status::Closed;
    return end;
  }
  std::string ErrorText() const override { return "refused"; }
  void RunProgram(const std::string& c) override {
    typed.push_back(c);
    if (typedLog) typedLog->push_back(c);
  }
  void PressEscape() override {
    ++escapes;
    if (escapeLog) ++*escapeLog;
  }
  void Close() override {
    if (closed) *closed = true;
  }
};

struct RoutesTest : ::testing::Test {
  PowerRoutes::Services Services() {
    PowerRoutes::Services s;
    s.ownDeviceId = [] { return std::string("this-pc"); };
    s.recentDevices = [this] { return devices; };
    s.linkCall = [this](const Link::Peer& p, const std::string& request, const nlohmann::json& body) {
      calls.push_back(p.Id + " " + request + " " + body.dump());
      if (linkThrows) throw std::runtime_error("no link");
      return problem;
    };
    s.problemText = [](const std::string& p) { return "text of " + p; };
    s.findHost = [this](const std::string& id) -> std::optional<Hosts::Host> {
      if (jump && jump->Id == id) return jump;
      return std::nullopt;
    };
    s.passwordFor = [this](const Hosts::Host& h) -> std::optional<std::string> {
      prompts.push_back(h.Id);
      if (cancelPrompt) return std::nullopt;
      return h.Password;
    };
    s.runSsh = [this](const Hosts::Host&, const std::string&, const std::optional<Hosts::Host>& j, const std::string&,
                      const std::string& command) {
      ssh.push_back(command + (j ? " via " + j->Id : ""));
      if (sshError) throw std::runtime_error(*sshError);
    };
    s.openTab = [this](const std::string&) -> PowerRdpSession* { return tab; };
    s.background = [this](const Hosts::Host&) -> std::unique_ptr<PowerRdpSession> {
      ++backgrounds;
      auto f = std::make_unique<FakeSession>(script);
      f->closed = &sessionClosed;
      f->typedLog = &bgTyped;
      f->escapeLog = &bgEscapes;
      return f;
    };
    s.progress = [this](const std::string& key, const std::string&) { keys.push_back(key); };
    s.finish = [this](const std::string& text, bool ok, int) { finished.emplace_back(text, ok); };
    s.nudge = [this] { ++nudges; };
    s.work = [](std::function<void()> f) { f(); };
    s.post = [](std::function<void()> f) { f(); };
    s.after = [this](int64_t ms, std::function<void()> f) {
      waited += ms;
      f();
    };
    s.tickMs = [this] { return ++tick; };
    return s;
  }
  PowerRoutes::Request Req(Hosts::Host h, const std::string& command = "shutdown /s /t 0") {
    PowerRoutes::Request r;
    r.host = std::move(h);
    r.label = "label";
    r.request = {{"action", "shut_down"}};
    r.command = command;
    r.success = [this] { ++effects; };
    return r;
  }
  static Hosts::Host Rdp(Hosts::HostOs os = Hosts::HostOs::WINDOWS) {
    Hosts::Host h;
    h.Protocol = Hosts::Protocol::RDP;
    h.Os = os;
    h.Address = "192.0.2.5";
    h.Password = "pw";
    return h;
  }
  static Link::Peer Pc(const std::string& id) {
    Link::Peer p;
    p.Id = id;
    p.Kind = "pc";
    return p;
  }

  std::optional<std::vector<Link::Peer>> devices;
  std::optional<std::string> problem, sshError;
  std::optional<Hosts::Host> jump;
  bool linkThrows = false, cancelPrompt = false, sessionClosed = false;
  PowerRdpSession* tab = nullptr;
  FakeSession script;
  std::vector<std::string> bgTyped;
  int bgEscapes = 0;
  std::vector<std::string> calls, ssh, keys, prompts;
  std::vector<std::pair<std::string, bool>> finished;
  int nudges = 0, effects = 0, backgrounds = 0;
  int64_t waited = 0, tick = 0;
};

TEST_F(RoutesTest, LinkRouteOnlyForRdpHostsLinkedToAnotherPc) {
  devices = std::vector<Link::Peer>{Pc("other-pc"), Pc("this-pc")};
  struct Case {
    Hosts::Protocol protocol;
    std::string linked;
    bool viaLink;
  };
  const Case cases[] = {{Hosts::Protocol::SSH, "other-pc", false},
                        {Hosts::Protocol::VNC, "other-pc", false},
                        {Hosts::Protocol::RDP, "this-pc", false},
                        {Hosts::Protocol::RDP, "missing-pc", false},
                        {Hosts::Protocol::RDP, "other-pc", true}};
  for (const auto& c : cases) {
    calls.clear();
    ssh.clear();
    Hosts::Host h = Rdp(Hosts::HostOs::LINUX);
    h.Protocol = c.protocol;
    h.SetViaPc(c.linked);
    PowerRoutes(Services()).Run(Req(h));
    EXPECT_EQ(calls.size(), c.viaLink ? 1u : 0u) << c.linked;
    EXPECT_EQ(ssh.size(), c.viaLink ? 0u : 1u) << c.linked;
  }
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], R"(other-pc power {"action":"shut_down"})");
  EXPECT_EQ(effects, 5);  // every request ended in success here

  // A device list older than six hours counts as none.
  devices.reset();
  calls.clear();
  Hosts::Host h = Rdp();
  h.SetViaPc("other-pc");
  PowerRoutes(Services()).Run(Req(h));
  EXPECT_TRUE(calls.empty());
}

TEST_F(RoutesTest, LinkAnswersDecideTheFallback) {
  devices = std::vector<Link::Peer>{Pc("other-pc")};
  Hosts::Host h = Rdp(Hosts::HostOs::LINUX);
  h.SetViaPc("other-pc");
  struct Case {
    std::optional<std::string> problem;
    bool throws;
    bool toSsh;
    bool ok;
  };
  const Case cases[] = {{std::nullopt, false, false, true},
                        {std::string("unknown_operation"), false, true, true},
                        {std::string("not-available"), false, true, true},
                        {std::nullopt, true, true, true},
                        {std::string("management_off"), false, false, false}};
  for (const auto& c : cases) {
    ssh.clear();
    finished.clear();
    effects = 0;
    problem = c.problem;
    linkThrows = c.throws;
    PowerRoutes(Services()).Run(Req(h));
    EXPECT_EQ(!ssh.empty(), c.toSsh) << c.problem.value_or("-");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].second, c.ok);
    EXPECT_EQ(effects, c.ok ? 1 : 0);
    if (!c.ok) {
      EXPECT_NE(finished[0].first.find("text of management_off"), std::string::npos);
    }
  }
}

TEST_F(RoutesTest, SshRouteStopsOnAMissingJumpHostOrACancelledPrompt) {
  Hosts::Host h = Rdp(Hosts::HostOs::LINUX);
  h.JumpHostId = "jump";
  PowerRoutes(Services()).Run(Req(h));
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_FALSE(finished[0].second);
  EXPECT_TRUE(ssh.empty());

  Hosts::Host j = Rdp();
  j.Id = "jump";
  jump = j;
  finished.clear();
  PowerRoutes(Services()).Run(Req(h));
  EXPECT_EQ(ssh, std::vector<std::string>{"shutdown /s /t 0 via jump"});

  cancelPrompt = true;
  finished.clear();
  ssh.clear();
  PowerRoutes(Services()).Run(Req(h));
  EXPECT_TRUE(finished.empty());  // nothing at all is shown
  EXPECT_TRUE(ssh.empty());
}

TEST_F(RoutesTest, FailedSshGoesToRdpOnlyForWindowsHosts) {
  sshError = "Connection refused";
  PowerRoutes(Services()).Run(Req(Rdp(Hosts::HostOs::LINUX), "systemctl poweroff"));
  EXPECT_EQ(backgrounds, 0);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_FALSE(finished[0].second);

  // A borrowed address: no RDP attempt either.
  Hosts::Host borrowed = Rdp();
  borrowed.SourceHostId = "other";
  finished.clear();
  PowerRoutes(Services()).Run(Req(borrowed));
  EXPECT_EQ(backgrounds, 0);

  // A Windows host without a stored password and no open tab: the SSH error.
  Hosts::Host noPw = Rdp();
  noPw.Password.clear();
  finished.clear();
  PowerRoutes(Services()).Run(Req(noPw));
  EXPECT_EQ(backgrounds, 0);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_NE(finished[0].first.find(PowerRoutes::FriendlyError("Connection refused")), std::string::npos);

  // A connected tab is used even without a password, and stays open.
  FakeSession open;
  open.connectPolls = 0;
  bool openClosed = false;
  open.closed = &openClosed;
  tab = &open;
  finished.clear();
  PowerRoutes(Services()).Run(Req(noPw));
  EXPECT_EQ(open.typed, std::vector<std::string>{"shutdown /s /t 0"});
  EXPECT_FALSE(openClosed);
  EXPECT_TRUE(finished.at(0).second);
}

TEST_F(RoutesTest, BackgroundSessionIsTypedIntoWatchedAndAlwaysClosed) {
  sshError = "timed out";
  struct Case {
    std::string command;
    Status end;
    int upPolls;
    size_t typed;
    bool ok;
  };
  const std::string lock = Hosts::PowerCommands::Action(Hosts::HostOs::WINDOWS, Hosts::PowerAction::SignOut);
  const std::string later = Hosts::PowerCommands::Schedule(Hosts::HostOs::WINDOWS, 10);
  const Case cases[] = {{lock, Status::Connected, 1000, 2, true},   // still on: typed again once
                        {lock, Status::Connected, 3, 1, true},      // went down: once
                        {later, Status::Connected, 1000, 1, true},  // a delayed shutdown is never typed again
                        {lock, Status::Closed, 0, 0, false}};       // never connected
  for (const auto& c : cases) {
    script = FakeSession{};
    script.connectPolls = 3;
    script.end = c.end;
    script.upPolls = c.upPolls;
    sessionClosed = false;
    finished.clear();
    effects = 0;
    bgTyped.clear();
    bgEscapes = 0;
    PowerRoutes(Services()).Run(Req(Rdp(), c.command));
    EXPECT_EQ(bgTyped.size(), c.typed) << c.command;
    EXPECT_EQ(bgEscapes, c.typed == 2 ? 1 : 0);
    EXPECT_TRUE(sessionClosed) << c.command;
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].second, c.ok);
    EXPECT_EQ(effects, c.ok ? 1 : 0);
  }
}

TEST_F(RoutesTest, EveryRequestHasItsOwnToastKey) {
  PowerRoutes routes(Services());
  EXPECT_NE(routes.NewKey("h"), routes.NewKey("h"));
  EXPECT_EQ(PowerRoutes::SshUser([] {
              Hosts::Host h = Rdp();
              h.Domain = "CORP";
              h.User = "ann";
              return h;
            }()),
            "CORP\\ann");
}

// The routes go while the link call or the SSH command still runs on its thread: the worker and
// its continuation finish on what they hold.
TEST_F(RoutesTest, AWorkerOutlivesTheRoutes) {
  devices = std::vector<Link::Peer>{Pc("other-pc")};
  for (bool viaLink : {true, false}) {
    finished.clear();
    effects = 0;
    std::promise<void> entered, go;
    std::shared_future<void> released = go.get_future().share();
    auto block = [&entered, released] {
      entered.set_value();
      released.wait();
    };
    std::vector<std::thread> threads;
    PowerRoutes::Services s = Services();
    s.work = [&threads](std::function<void()> f) { threads.emplace_back(std::move(f)); };
    s.linkCall = [block](const Link::Peer&, const std::string&, const nlohmann::json&) {
      block();
      return std::optional<std::string>();
    };
    s.runSsh = [block](const Hosts::Host&, const std::string&, const std::optional<Hosts::Host>&, const std::string&,
                       const std::string&) { block(); };
    Hosts::Host h = Rdp(Hosts::HostOs::LINUX);
    if (viaLink) h.SetViaPc("other-pc");
    auto routes = std::make_unique<PowerRoutes>(std::move(s));
    routes->Run(Req(h));
    entered.get_future().wait();
    routes.reset();
    go.set_value();
    for (auto& t : threads) t.join();
    ASSERT_EQ(finished.size(), 1u) << viaLink;
    EXPECT_TRUE(finished[0].second);
    EXPECT_EQ(effects, 1);
  }
}

// The routes go while a background RDP session is watched: the waits still run, and the session
// is closed at the end.
TEST_F(RoutesTest, AWaitOutlivesTheRoutes) {
  sshError = "timed out";
  script.connectPolls = 2;
  std::vector<std::function<void()>> due;
  PowerRoutes::Services s = Services();
  s.after = [&due](int64_t, std::function<void()> f) { due.push_back(std::move(f)); };
  auto routes = std::make_unique<PowerRoutes>(std::move(s));
  routes->Run(Req(Rdp(), "shutdown /s /t 600"));
  ASSERT_EQ(due.size(), 1u);
  routes.reset();
  for (size_t i = 0; i < due.size() && i < 1000; ++i) due[i]();
  EXPECT_EQ(bgTyped, std::vector<std::string>{"shutdown /s /t 600"});
  EXPECT_TRUE(sessionClosed);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(finished[0].second);
}

// The command run by a real sshd, once directly and once through a second sshd as jump host.
// The servers record the command instead of running it.
struct RunSshTest : ::testing::Test {
  void SetUp() override {
    std::string why;
    if (!target.Start(&why, "ForceCommand /bin/sh -c 'echo \"$SSH_ORIGINAL_COMMAND\" >> \"$HOME/ran\"; eval \"$SSH_ORIGINAL_COMMAND\"'\n"))
      GTEST_SKIP() << why;
    if (!target.OwnUser()) GTEST_SKIP() << "needs a log-in account of its own";
  }
  // Every host key is taken.
  static bool Yes(const Ssh::KnownHosts::Question&) { return true; }
  Hosts::Host Target() {
    Hosts::Host h;
    h.Protocol = Hosts::Protocol::SSH;
    h.Address = "127.0.0.1";
    h.Port = target.Port();
    h.User = target.User();
    return h;
  }
  std::string Ran() {
    std::ifstream f(target.Home() / "ran");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  Ssh::Tests::SshServer target;
};

TEST_F(RunSshTest, ExitStatusAndOutputDecide) {
  const Hosts::Host h = Target();
  EXPECT_NO_THROW(PowerRoutes::RunSsh(h, target.Password(), std::nullopt, "", "true", Yes));
  try {
    PowerRoutes::RunSsh(h, target.Password(), std::nullopt, "", "echo first; echo 'last line' >&2; exit 3", Yes);
    ADD_FAILURE() << "no failure";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "last line");
  }
  // Failing without a word is a failure too (a command that never ran).
  EXPECT_THROW(PowerRoutes::RunSsh(h, target.Password(), std::nullopt, "", "exit 1", Yes), std::exception);
  EXPECT_THROW(PowerRoutes::RunSsh(h, "wrong", std::nullopt, "", "true", Yes), std::exception);
  EXPECT_NE(Ran().find("exit 3"), std::string::npos);
}

TEST_F(RunSshTest, ThroughAJumpHost) {
  Ssh::Tests::SshServer jumpServer;
  std::string why;
  if (!jumpServer.Start(&why)) GTEST_SKIP() << why;
  Hosts::Host jumpHost;
  jumpHost.Protocol = Hosts::Protocol::SSH;
  jumpHost.Address = "127.0.0.1";
  jumpHost.Port = jumpServer.Port();
  jumpHost.User = jumpServer.User();
  PowerRoutes::RunSsh(Target(), target.Password(), jumpHost, jumpServer.Password(), "echo via-jump", Yes);
  EXPECT_NE(Ran().find("echo via-jump"), std::string::npos);
}

}  // namespace
