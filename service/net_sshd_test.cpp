// The protection end to end in a namespace of the test: a real sshd on loopback logs failed
// logins to <root>/var/log/auth.log, the protection thread's pass reads them, blocks the
// address in nftables and real connections from it stop getting through.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/nftables/nft.h"
#include "service/net_block_rules.h"
#include "service/net_login.h"
#include "service/net_test_netns.h"
#include "service/parameters.h"
#include "service/service_paths.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/ports.h"

namespace Pylonar::Service {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// A TCP connection from `source` to 127.0.0.1:port within a second.
bool Connects(const char* source, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  ::close(fd);
  return ok;
}

std::string Elements(const char* set) {
  Sys::Nft nft;
  auto r = nft.Run(json::array({{{"list", {{"set", {{"family", "inet"}, {"table", "pylonar"}, {"name", set}}}}}}}));
  if (!r.ok) return "(none)";
  for (const auto& item : r.output) {
    if (item.contains("set")) return item["set"].value("elem", json::array()).dump();
  }
  return "[]";
}

TEST(ProtectBlockRules, SetsHoldOneBlockPerAddressAndOthersStay) {
  PYLONAR_ENTER_NETNS();
  Sys::Nft nft;
  auto foreign = nft.Run(json::array({{{"add", {{"table", {{"family", "inet"}, {"name", "other"}}}}}},
                                      {{"add", {{"set", {{"family", "inet"}, {"table", "other"}, {"name", "protect4"}, {"type", "ipv4_addr"}}}}}},
                                      {{"add", {{"element", {{"family", "inet"}, {"table", "other"}, {"name", "protect4"}, {"elem", json::array({"203.0.113.1"})}}}}}}}));
  ASSERT_TRUE(foreign.ok) << foreign.error;
  auto rules = MakeNftBlockRules();
  ASSERT_TRUE(rules->AddBlockRule("203.0.113.1", 86400));
  ASSERT_TRUE(rules->AddBlockRule("203.0.113.1", 0)) << "a second block replaces the first";
  ASSERT_TRUE(rules->AddBlockRule("2001:db8::1", 604800));
  EXPECT_EQ(Elements("protect4"), R"(["203.0.113.1"])");
  EXPECT_NE(Elements("protect6").find("2001:db8::1"), std::string::npos);
  rules->RemoveBlockRule("2001:db8::1");
  EXPECT_EQ(Elements("protect6"), "[]");
  ASSERT_TRUE(rules->AddBlockRule("203.0.113.2", 86400));
  rules->RemoveAllBlockRules();
  EXPECT_EQ(Elements("protect4"), "[]");
  auto other = nft.Run(json::array({{{"list", {{"set", {{"family", "inet"}, {"table", "other"}, {"name", "protect4"}}}}}}}));
  ASSERT_TRUE(other.ok);
  EXPECT_NE(other.output.dump().find("203.0.113.1"), std::string::npos) << "another table's set stays";
}

TEST(ProtectSshd, RealFailedLoginsBlockTheAddress) {
  PYLONAR_REQUIRE_TOOL("sshd");
  PYLONAR_REQUIRE_TOOL("ssh");
  PYLONAR_ENTER_NETNS();
  if (::geteuid() != 0) GTEST_SKIP() << "sshd needs root";
  Tests::Ip({"addr", "add", "203.0.113.4/32", "dev", "lo"});
  fs::path dir = Tests::MakeTempDir("sshd");
  fs::path logDir = SystemRoot() / "var/log";
  fs::create_directories(logDir);
  fs::path log = logDir / "auth.log";
  Tests::WriteFile(log.string(), "an older line\n");
  Sys::ProcessOptions o;
  o.timeoutMs = Tests::Scaled(20000);
  auto key = Sys::RunProcess({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / "hostkey").string()}, o);
  ASSERT_EQ(key.exitCode, 0) << key.err;
  // sshd is told its port; another is tried when one was taken before sshd bound it.
  auto config = [&](uint16_t port, bool penalties) {
    Tests::WriteFile((dir / "sshd_config").string(),
                     "ListenAddress 127.0.0.1:" + std::to_string(port) + "\nHostKey " + (dir / "hostkey").string() +
                         "\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\nUsePAM no\n"
                         "PidFile none\nMaxStartups 50\n" + (penalties ? "PerSourcePenalties no\n" : ""));
  };
  Tests::ChildProcess sshd;
  const uint16_t port = Tests::StartOnFreeTcpPort([&](uint16_t p) {
    config(p, true);
    // Debian 12's sshd does not know PerSourcePenalties; drop it when refused.
    auto check = Sys::RunProcess({*Tests::FindTool("sshd"), "-t", "-f", (dir / "sshd_config").string()}, o);
    if (check.exitCode != 0) config(p, false);
    sshd = Tests::ChildProcess({*Tests::FindTool("sshd"), "-D", "-f", (dir / "sshd_config").string(), "-E", log.string()});
    return Tests::WaitForChildPort(sshd, p);
  });
  ASSERT_NE(port, 0) << Tests::ReadFile(log);
  Tests::WriteFile((dir / "askpass").string(), "#!/bin/sh\necho wrong\n");
  ::chmod((dir / "askpass").c_str(), 0755);

  Tests::ScopedFakeClock clock;
  ASSERT_TRUE(WriteParamDword("ProtectOn", 1));
  Tests::RecordingLog lines;
  ProtectWorker worker(MakeNftBlockRules(), OpenSshLog, lines.Fn());
  worker.Pass();
  ASSERT_EQ(lines.Count("protect-on ssh 0"), 1u) << lines.All();

  // Five failed logins from 203.0.113.4, with a user name that names another address.
  ASSERT_TRUE(Connects("203.0.113.4", port));
  for (int i = 0; i < 5; ++i) {
    Sys::ProcessOptions so;
    so.timeoutMs = Tests::Scaled(20000);
    so.env = {{"SSH_ASKPASS", (dir / "askpass").string()}, {"SSH_ASKPASS_REQUIRE", "force"}, {"DISPLAY", ""}};
    auto r = Sys::RunProcess({"ssh", "-b", "203.0.113.4", "-p", std::to_string(port), "-o", "StrictHostKeyChecking=no",
                              "-o", "UserKnownHostsFile=/dev/null", "-o", "PreferredAuthentications=password", "-o",
                              "NumberOfPasswordPrompts=1", "eve from 198.51.100.77 port 1 ssh2@127.0.0.1", "true"},
                             so);
    EXPECT_NE(r.exitCode, 0);
  }
  ASSERT_TRUE(Tests::WaitUntil(
      [&] {
        std::string text = Sys::ReadWholeFile(log).value_or("");
        size_t n = 0;
        for (size_t at = text.find("Failed password"); at != std::string::npos; at = text.find("Failed password", at + 1)) ++n;
        return n >= 5;
      },
      10000))
      << Sys::ReadWholeFile(log).value_or("");
  worker.Pass();
  EXPECT_EQ(lines.Count("protect-blocked level 203.0.113.4 1"), 1u) << lines.All();
  auto records = LoadProtectRecords();
  ASSERT_EQ(records.count("203.0.113.4"), 1u);
  EXPECT_EQ(records.count("198.51.100.77"), 0u) << "an address inside a user name is never taken";
  EXPECT_EQ(records["203.0.113.4"].users, "ssh:eve from 198.51.100.77 port 1 ssh2");
  EXPECT_FALSE(Connects("203.0.113.4", port)) << "the blocked address gets no connection";
  EXPECT_TRUE(Connects("127.0.0.1", port)) << "others still do";

  // Unblocked through the helper's request: the next pass lifts it.
  QueueProtectAsk('U', "203.0.113.4");
  worker.Pass();
  EXPECT_EQ(lines.Count("protect-unblocked 203.0.113.4 0"), 1u) << lines.All();
  EXPECT_TRUE(Connects("203.0.113.4", port));

  // Switched off: every block and record goes.
  ASSERT_TRUE(MakeNftBlockRules()->AddBlockRule("203.0.113.9", 0));
  ASSERT_TRUE(WriteParamDword("ProtectOn", 0));
  worker.Pass();
  EXPECT_EQ(lines.Count("protect-off 0"), 1u);
  EXPECT_EQ(Elements("protect4"), "[]");
  EXPECT_TRUE(LoadProtectRecords().empty());
}

}  // namespace
}  // namespace Pylonar::Service
