#include "platform/shadow/shadow_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/ports.h"

namespace Pylonar::Sys {
namespace {
namespace fs = std::filesystem;

TEST(ShadowServerTest, ArgumentsAndEnvironmentOfAStart) {
  ShadowStart s;
  s.program = "/usr/bin/freerdp-shadow-cli";
  s.port = 50123;
  s.home = "/home/ann";
  s.logFolder = "/var/log/pylonar";
  s.display = ":5";
  EXPECT_EQ(ShadowArguments(s), (std::vector<std::string>{"/usr/bin/freerdp-shadow-cli", "/bind-address:127.0.0.1",
                                                          "/port:50123", "/sec:tls", "+auth"}));
  std::vector<std::string> env = ShadowEnvironment(s);
  for (const char* want : {"WLOG_APPENDER=FILE", "WLOG_LEVEL=INFO", "WLOG_FILEAPPENDER_OUTPUT_FILE_PATH=/var/log/pylonar",
                           "WLOG_FILEAPPENDER_OUTPUT_FILE_NAME=shadow.log", "FREERDP_SHADOW_CLIPRDR_ALLOW_LOCAL=1",
                           "DISPLAY=:5", "HOME=/home/ann"}) {
    EXPECT_NE(std::find(env.begin(), env.end(), want), env.end()) << want;
  }
  for (const auto& e : env) EXPECT_NE(e.rfind("XAUTHORITY=", 0), 0u) << "no XAUTHORITY was given";
}

TEST(ShadowServerTest, OnlyRootOwnedProgramsInRootOwnedFoldersAreStarted) {
  fs::path dir = Tests::MakeTempDir("bin");
  ::chmod(dir.c_str(), 0755);
  fs::path prog = Tests::WriteFile(dir / "freerdp-shadow-cli", "#!/bin/sh\nsleep 30\n");
  ::chmod(prog.c_str(), 0755);
  EXPECT_TRUE(RootOwnedProgram(prog.string()));
  ::chmod(prog.c_str(), 0775);
  EXPECT_FALSE(RootOwnedProgram(prog.string()));
  ::chmod(prog.c_str(), 0755);
  ::chmod(dir.c_str(), 0777);
  EXPECT_FALSE(RootOwnedProgram(prog.string()));
  ::chmod(dir.c_str(), 0755);
  ::chown(prog.c_str(), 12345, 0);
  EXPECT_FALSE(RootOwnedProgram(prog.string()));

  ShadowProcess p;
  std::string why;
  ShadowStart s;
  s.program = prog.string();
  s.port = 40000;
  EXPECT_FALSE(p.Start(s, &why));
  EXPECT_NE(why.find("root-owned"), std::string::npos) << why;
  ::chown(prog.c_str(), 0, 0);
  s.port = 80;
  EXPECT_FALSE(p.Start(s, &why));
  EXPECT_EQ(why, "port below 1024");
}

TEST(ShadowServerTest, ListenerOfAnotherProcessIsNotTakenForTheServer) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  uint16_t port = ntohs(a.sin_port);
  EXPECT_TRUE(LoopbackListenerOwnedBy(port, ::getpid()));
  EXPECT_FALSE(LoopbackListenerOwnedBy(port, ::getppid()));
  ::close(fd);
  EXPECT_FALSE(LoopbackListenerOwnedBy(port, ::getpid()));
}

TEST(ShadowServerTest, RealServerListensOnLoopbackAsTheSessionUser) {
  PYLONAR_REQUIRE_TOOL("Xvfb");
  auto program = FindShadowServer();
  if (!program) GTEST_SKIP() << "needs freerdp-shadow-cli (root-owned), which is not installed";
  Tests::XvfbDisplay xvfb;
  std::string xwhy;
  ASSERT_TRUE(xvfb.Start("800x600x24", &xwhy)) << xwhy;
  const int display = xvfb.Number();

  fs::path logs = Tests::MakeTempDir("shadow");
  ::chmod(Tests::TestRoot().c_str(), 0711);
  ::chmod(logs.c_str(), 0777);
  ShadowStart s;
  s.program = *program;
  s.logFolder = logs.string();
  s.display = ":" + std::to_string(display);
  s.uid = 65534;  // an ordinary user, as the session's user would be
  s.gid = 65534;
  ShadowProcess shadow;
  std::string why;
  s.port = Tests::StartOnFreeTcpPort([&](uint16_t port) {
    s.port = port;
    if (!shadow.Start(s, &why)) return false;
    if (shadow.WaitListening()) return true;
    why = "no listener of its own on 127.0.0.1:" + std::to_string(port);
    shadow.Stop();
    return false;
  });
  ASSERT_NE(s.port, 0) << why;
  struct stat st{};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(shadow.Pid())).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  shadow.Stop();
  EXPECT_FALSE(shadow.Running());
  EXPECT_FALSE(LoopbackListenerOwnedBy(s.port, shadow.Pid()));
}

}  // namespace
}  // namespace Pylonar::Sys
