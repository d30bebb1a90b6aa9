#include "service/shadow_start.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/helper_test_sessions.h"
#include "service/secure_pipe.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/ports.h"

namespace Pylonar::Service {
namespace {
namespace fs = std::filesystem;

constexpr uid_t Nobody = 65534;

struct Lines {
  std::mutex mu;
  std::vector<std::string> all;
  LogFn Fn() {
    return [this](const char* word, const char* detail, uint32_t n) {
      std::lock_guard hold(mu);
      all.push_back(std::string(word) + (detail ? std::string(" ") + detail : "") + " " + std::to_string(n));
    };
  }
  bool Has(const std::string& line) {
    std::lock_guard hold(mu);
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  bool HasPrefix(const std::string& start) {
    std::lock_guard hold(mu);
    for (const auto& l : all)
      if (l.rfind(start, 0) == 0) return true;
    return false;
  }
};

TEST(ShadowStartTest, TheSessionsUserAndDisplay) {
  Tests::TableSessions sessions;
  sessions.sessions[3] = {SessionActive, "nobody", Nobody, 1, ":7", "/run/user/x/.Xauthority", 0};
  sessions.sessions[4] = {SessionActive, "nobody", Nobody, 1, "", "", 0};
  auto u = ShadowUserOf(sessions, 3);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->uid, Nobody);
  EXPECT_EQ(u->gid, getpwuid(Nobody)->pw_gid);
  EXPECT_EQ(u->display, ":7");
  EXPECT_EQ(u->xauthority, "/run/user/x/.Xauthority");
  EXPECT_FALSE(ShadowUserOf(sessions, 4).has_value()) << "no display, nothing to show";
  EXPECT_FALSE(ShadowUserOf(sessions, 9).has_value()) << "no such session";
}

TEST(ShadowStartTest, RefusalsBeforeAnyStart) {
  fs::path logs = Tests::MakeTempDir("logs");
  fs::path dir = Tests::MakeTempDir("bin");
  ::chmod(dir.c_str(), 0777);
  fs::path writable = Tests::WriteFile(dir / "freerdp-shadow-cli", "#!/bin/sh\nexit 0\n");
  ::chmod(writable.c_str(), 0755);
  struct Case {
    const char* name;
    std::optional<std::string> program;
    uint16_t port;
    char want;
    const char* line;
  };
  const Case cases[] = {
      {"port below 1024", std::string("/usr/bin/freerdp-shadow-cli"), 1023, 'p', nullptr},
      {"no program", std::nullopt, 40000, 'm', "shadow-missing 2"},
      {"a program others may replace", writable.string(), 40000, 'm', nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lines lines;
    ShadowStarter::Config config;
    config.findProgram = [&c] { return c.program; };
    config.user = [] { return ShadowUser{Nobody, Nobody, "", ":99", ""}; };
    config.logFolder = logs;
    ShadowStarter starter(config, lines.Fn());
    EXPECT_EQ(starter.Start(c.port, false), c.want);
    if (c.line) {
      EXPECT_TRUE(lines.Has(c.line));
    }
    EXPECT_EQ(starter.Pid(), -1);
  }
  // W has nothing to start here.
  Lines lines;
  SecureFeatures f;
  AddShadowFeatures(f, std::make_shared<ShadowStarter>(ShadowStarter::Config{}, lines.Fn()), lines.Fn());
  EXPECT_FALSE(f.webClient());
  EXPECT_TRUE(lines.Has("webclient-none this system has no WebClient service 0"));
}

// The system's shadow server on a private Xvfb display, run as an ordinary user.
TEST(ShadowStartTest, OneServerAtATimeAsTheSessionsUserWithItsOwnLog) {
  PYLONAR_REQUIRE_TOOL("Xvfb");
  if (!Sys::FindShadowServer()) GTEST_SKIP() << "needs freerdp-shadow-cli (root-owned), which is not installed";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the server as another user";
  Tests::XvfbDisplay xvfb;
  std::string why;
  ASSERT_TRUE(xvfb.Start("640x480x24", &why)) << why;
  ::chmod(Tests::TestRoot().c_str(), 0711);
  fs::path logs = Tests::MakeTempDir("service-folder");
  ::chmod(logs.c_str(), 0755);  // root's, as the service's folder is
  fs::path home = Tests::MakeTempDir("home");
  ::chown(home.c_str(), Nobody, Nobody);
  Tests::WriteFile(logs / "shadow.log", "the previous run\n");

  Lines lines;
  ShadowStarter::Config config;
  config.user = [&] { return ShadowUser{Nobody, Nobody, home.string(), xvfb.Name(), ""}; };
  config.logFolder = logs;
  ShadowStarter starter(config, lines.Fn());
  // The server is told its port; another is tried when one was taken before it bound it.
  auto startOn = [&](bool udp) {
    return Tests::StartOnFreeTcpPort([&](uint16_t port) {
      if (starter.Start(port, udp) != 'Y') return false;
      if (Tests::WaitUntil([&] { return starter.Pid() > 0 && Sys::LoopbackListenerOwnedBy(port, starter.Pid()); }, 10000))
        return true;
      starter.Stop("port taken");
      return false;
    });
  };
  const uint16_t port = startOn(false);
  ASSERT_NE(port, 0);
  const pid_t pid = starter.Pid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(lines.Has("shadow-start port " + std::to_string(port)));
  struct stat st{};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(pid)).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, Nobody) << "the server runs as the session's user";
  ASSERT_EQ(::stat((logs / "shadow.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, Nobody) << "a fresh log the server may write";
  EXPECT_EQ(Tests::ReadFile(logs / "shadow.log").find("previous"), std::string::npos);
  struct stat folder{};
  ASSERT_EQ(::stat(logs.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_uid, 0u);

  EXPECT_EQ(starter.Start(port, true), 'Y') << "the same port again";
  EXPECT_EQ(starter.Pid(), pid) << "no second process";
  EXPECT_EQ(starter.Start(static_cast<uint16_t>(port + 1), false), 'b');
  starter.Stop("asked");
  EXPECT_EQ(starter.Pid(), -1);
  EXPECT_FALSE(Sys::LoopbackListenerOwnedBy(port, pid));
  EXPECT_TRUE(lines.HasPrefix("shadow-stop asked "));
  starter.Stop("asked");  // nothing recorded: nothing logged
  // u on another port: the server has no UDP transport and says so.
  const uint16_t other = startOn(true);
  ASSERT_NE(other, 0);
  EXPECT_TRUE(lines.Has("shadow-no-udp port " + std::to_string(other)));
}

}  // namespace
}  // namespace Pylonar::Service
