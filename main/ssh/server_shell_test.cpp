// Shell start with terminal modes and environment, the server's locale, character sets and
// kept tmux sessions, against a real sshd where the server matters.
#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/text/shell_quote.h"
#include "main/ssh/server_shell.h"
#include "main/ssh/testdata/ssh_server.h"
#include "testsupport/test_env.h"

namespace Pylonar::Ssh {
namespace {

using Tests::SshServer;

std::optional<std::string> Value(const ServerShell::Env& env, const std::string& name) {
  for (const auto& [n, v] : env)
    if (n == name) return v;
  return std::nullopt;
}

TEST(ServerLocale, ChoiceFromTheOfferedLocales) {
  struct Case {
    std::string charset;
    std::optional<std::string> output;
    std::string primary;
    std::optional<std::string> secondary;
  } cases[] = {
      {"UTF-8", std::nullopt, "en_US.UTF-8", std::nullopt},
      {"UTF-8", "C\nC\nC.utf8\nPOSIX\n", "C.UTF-8", "C.UTF-8"},
      {"UTF-8", "en_US.UTF-8\nen_US.utf8\nC\n", "en_US.UTF-8", std::nullopt},
      {"UTF-8", "\nde_DE.utf8\nC\n", "de_DE.utf8", std::nullopt},  // current unknown: no secondary
      {"UTF-8", "POSIX\nde_DE.utf8\nC\n", "de_DE.utf8", "de_DE.utf8"},
      {"UTF-8", "C\nC\nPOSIX\n", "en_US.UTF-8", std::nullopt},  // nothing suitable offered
      {"EUC-KR", "C\nen_US.euckr\n", "en_US.EUC-KR", "en_US.EUC-KR"},
      {"EUC-KR", "en_US.euckr\nen_US.euckr\n", "en_US.EUC-KR", std::nullopt},
  };
  for (const auto& c : cases) {
    auto env = ServerLocale::Choose(false, c.charset, c.output);
    EXPECT_EQ(Value(env, ServerLocale::PrimaryVariable), c.primary) << c.output.value_or("-");
    EXPECT_EQ(Value(env, ServerLocale::SecondaryVariable), c.secondary) << c.output.value_or("-");
  }
  EXPECT_EQ(Value(ServerLocale::Choose(true, "UTF-8", std::nullopt), "LANG"), "ko_KR.UTF-8");
  EXPECT_EQ(ServerLocale::Normalize("  en_US.UTF-8 "), "en_us.utf8");
}

TEST(TermCharsets, FindAndEncodings) {
  EXPECT_EQ(TermCharsets::All().size(), 7u);
  EXPECT_EQ(TermCharsets::Find("EUC-KR").Id, "euc-kr");
  EXPECT_EQ(TermCharsets::Find("no-such").Id, "utf-8");
  EXPECT_EQ(TermCharsets::EncodingOf("unknown"), "UTF-8");
  for (const auto& c : TermCharsets::All()) EXPECT_EQ(TermCharsets::EncodingOf(c.Id), c.EncodingName) << c.Id;
}

// The locale is picked from the server's real `locale -a`, and the shell starts with it, the
// UTF-8 terminal mode and the environment.
TEST(ServerShell, LocaleModesAndEnvironmentArrive) {
  SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  auto client = Tests::Login(server);
  auto output = ServerLocale::Query(*client);
  ASSERT_TRUE(output);
  std::string local = Tests::RunTool({"locale", "-a"});
  EXPECT_NE(output->find(local), std::string::npos) << *output;
  auto env = ServerLocale::Choose(false, "UTF-8", output);
  std::string lang = *Value(env, "LANG");
  bool offered = false;
  for (size_t at = 0; at < local.size();) {
    size_t nl = local.find('\n', at);
    std::string line = local.substr(at, nl - at);
    if (ServerLocale::Normalize(line) == ServerLocale::Normalize(lang)) offered = true;
    at = nl == std::string::npos ? local.size() : nl + 1;
  }
  EXPECT_TRUE(offered) << lang << " not in\n" << local;
  env.emplace_back("LC_PYLONAR_TEST", "arrived");

  auto shell = ServerShell::Open(*client, "xterm-256color", 120, 32, {{TermMode::Iutf8, 1}}, 65536, env, std::nullopt);
  shell->Write("stty -a | grep -o -- '-\\?iutf8'; echo \"L=$LANG E=$LC_PYLONAR_TEST\"; echo DONE-$((2*3))\n");
  std::string out = Tests::ReadUntil(*shell, "DONE-6");
  EXPECT_NE(out.find("iutf8\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("-iutf8"), std::string::npos) << out;
  EXPECT_NE(out.find("L=" + lang + " E=arrived"), std::string::npos) << out;
}

TEST(ServerShell, SecondaryLocaleStartsTheShellThroughExec) {
  SshServer server;
  std::string why;
  if (!server.Start(&why, "SetEnv LANG=C")) GTEST_SKIP() << why;
  auto client = Tests::Login(server);
  auto env = ServerLocale::Choose(false, "UTF-8", ServerLocale::Query(*client));
  auto secondary = Value(env, "LC_ALL");
  ASSERT_TRUE(secondary) << "the server's C locale is not UTF-8, so the secondary is set";
  EXPECT_EQ(ServerShell::StartCommand({}, env, std::nullopt),
            "LC_ALL=" + Pylonar::Text::TermQuote::Posix(*secondary) + " " + ServerShell::ShellCommand);
  auto shell = ServerShell::Open(*client, "xterm", 80, 24, {}, 65536, env, std::nullopt);
  shell->Write("echo \"A=$LC_ALL\"; echo DONE-$((2*3))\n");
  std::string out = Tests::ReadUntil(*shell, "DONE-6");
  EXPECT_NE(out.find("A=" + *secondary), std::string::npos) << out;
  // Without a secondary and without modes the plain "shell" request is used.
  EXPECT_EQ(ServerShell::StartCommand({}, {{"LANG", "C.UTF-8"}}, std::nullopt), std::nullopt);
}

// A server that refuses the pseudo-terminal: the failure is logged and the plain shell is
// tried; when that is refused too, the caller gets the error.
TEST(ServerShell, RefusedStartFallsBackAndLogs) {
  SshServer server;
  std::string why;
  if (!server.Start(&why, "PermitTTY no")) GTEST_SKIP() << why;
  std::filesystem::create_directories(Base::App::LogFolder());  // the program's vault makes it at start-up
  auto client = Tests::Login(server);
  try {
    ServerShell::Open(*client, "xterm", 80, 24, {}, 65536, {{"LANG", "C"}}, std::string("true"));
    ADD_FAILURE() << "a server without pseudo-terminals gives no shell";
  } catch (const SshError&) {
  }
  std::string log = Pylonar::Tests::ReadFile(Base::App::LogFolder() / Base::App::LogFileName());
  EXPECT_NE(log.find(ServerShell::FallbackLogText), std::string::npos) << log;
  EXPECT_NE(log.find("pseudo-terminal refused"), std::string::npos) << log;
}

TEST(TmuxKeep, ParseTable) {
  EXPECT_EQ(TmuxKeep::Parse("not tmux\n"), std::nullopt);
  auto empty = TmuxKeep::Parse("PYLONAR-TMUX\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Sessions.empty());
  EXPECT_EQ(empty->Now, 0);
  auto p = TmuxKeep::Parse("\r\nPYLONAR-TMUX\r\n1000\nonly two\na 1 900 w1 extra\nb x y\nc  5\n");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Now, 1000);
  ASSERT_EQ(p->Sessions.size(), 3u);
  EXPECT_EQ(p->Sessions[0].Name, "a");
  EXPECT_EQ(p->Sessions[0].Attached, 1);
  EXPECT_EQ(p->Sessions[0].Activity, 900);
  EXPECT_EQ(p->Sessions[0].Info, "w1");
  EXPECT_EQ(p->Sessions[1].Attached, 0);
  EXPECT_EQ(p->Sessions[1].Activity, 0);
  EXPECT_EQ(p->Sessions[2].Attached, 0);  // consecutive spaces give an empty part
  EXPECT_EQ(p->Sessions[2].Activity, 5);
}

TEST(TmuxKeep, ChoiceAndClaimsOfTabs) {
  TmuxKeep::Probed p{{{"pylonar-idle119", 0, 881, ""},
                      {"pylonar-idle120", 0, 880, ""},
                      {"other", 0, 0, ""},
                      {"pylonar-busy", 1, 0, ""}},
                     1000};
  auto c = TmuxKeep::Choose(p, std::nullopt, "pylonar-n");
  EXPECT_EQ(c.Name, "pylonar-idle120");
  EXPECT_TRUE(c.Reattach);
  EXPECT_EQ(c.NewName, "pylonar-n");
  p.Sessions.push_back({"pylonar-free-a", 0, 999, ""});
  EXPECT_EQ(TmuxKeep::Choose(p, std::nullopt, "pylonar-n").Name, "pylonar-free-a");
  auto w = TmuxKeep::Choose(p, std::string("pylonar-free-a"), "pylonar-n");
  EXPECT_TRUE(w.Exists);
  EXPECT_FALSE(w.Reattach);
  EXPECT_EQ(w.NewName, "pylonar-n");
  auto gone = TmuxKeep::Choose(p, std::string("pylonar-gone"), "pylonar-n");
  EXPECT_FALSE(gone.Exists);
  EXPECT_EQ(gone.NewName, std::nullopt);

  // Two tabs one after the other take two different sessions, then a new one.
  auto t1 = TmuxKeep::Claim(p, std::nullopt, "pylonar-t1");
  auto t2 = TmuxKeep::Claim(p, std::nullopt, "pylonar-t2");
  auto t3 = TmuxKeep::Claim(p, std::nullopt, "pylonar-t3");
  EXPECT_EQ(t1.Name, "pylonar-free-a");
  EXPECT_EQ(t2.Name, "pylonar-idle120");
  EXPECT_FALSE(t3.Exists);
  EXPECT_EQ(t3.Name, "pylonar-t3");
  TmuxKeep::Release("pylonar-free-a");
  EXPECT_EQ(TmuxKeep::Claim(p, std::nullopt, "pylonar-t4").Name, "pylonar-free-a");
}

TEST(TmuxKeep, CommandsQuoteNames) {
  std::string cmd = TmuxKeep::Command("pylonar-a'b", ServerShell::Env{{"LANG", "x'y"}}, std::nullopt);
  EXPECT_NE(cmd.find("'=pylonar-a'\\''b'"), std::string::npos) << cmd;
  EXPECT_NE(cmd.find("-e 'LANG=x'\\''y'"), std::string::npos) << cmd;
  EXPECT_EQ(TmuxKeep::EndCommand("pylonar-free-x"), "true");
}

// A tab's session survives its end and is taken over by the next tab.
TEST(TmuxKeep, ReattachOnARealServer) {
  PYLONAR_REQUIRE_TOOL("tmux");
  SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  auto client = Tests::Login(server);
  auto probe = [&] {
    auto r = client->Run(TmuxKeep::ProbeCommand, TmuxKeep::ProbeTimeoutMs);
    return TmuxKeep::Parse(r.Output);
  };
  auto p1 = probe();
  ASSERT_TRUE(p1) << "tmux is installed, so the header comes";
  auto c1 = TmuxKeep::Claim(*p1, std::nullopt, TmuxKeep::NewSessionName());
  EXPECT_FALSE(c1.Exists);
  auto env = ServerShell::Env{{"LANG", "C.UTF-8"}};
  auto shell = ServerShell::Open(*client, "xterm", 80, 24, {}, 65536, env, TmuxKeep::Command(c1.Name, env, c1.NewName));
  shell->Write("KEPT=yes-$((20+22)); echo READY-$((1+1))\n");
  Tests::ReadUntil(*shell, "READY-2");
  shell->Close();
  EXPECT_EQ(client->Run(TmuxKeep::EndCommand(c1.Name), TmuxKeep::EndTimeoutMs).ExitStatus, 0);
  TmuxKeep::Release(c1.Name);

  auto p2 = probe();
  ASSERT_TRUE(p2);
  auto c2 = TmuxKeep::Claim(*p2, std::nullopt, TmuxKeep::NewSessionName());
  EXPECT_TRUE(c2.Reattach);
  ASSERT_TRUE(c2.NewName);
  EXPECT_TRUE(c2.Name.rfind(TmuxKeep::FreePrefix, 0) == 0) << c2.Name;
  auto shell2 = ServerShell::Open(*client, "xterm", 80, 24, {}, 65536, env, TmuxKeep::Command(c2.Name, std::nullopt, c2.NewName));
  shell2->Write("echo \"got $KEPT\"\n");
  std::string out = Tests::ReadUntil(*shell2, "got yes-42");
  EXPECT_NE(out.find("got yes-42"), std::string::npos) << out;
  auto p3 = probe();
  ASSERT_TRUE(p3);
  bool renamed = false;
  for (const auto& s : p3->Sessions) renamed |= s.Name == *c2.NewName && s.Attached == 1;
  EXPECT_TRUE(renamed);
  client->Run("tmux kill-server", 3000);
}

}  // namespace
}  // namespace Pylonar::Ssh
