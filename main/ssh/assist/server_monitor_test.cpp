// The server monitor reads the test sshd host's figures through commands over the session.
#include <gtest/gtest.h>

#include "main/ssh/assist/server_monitor.h"
#include "main/ssh/ssh_client.h"
#include "main/ssh/testdata/ssh_server.h"

namespace Pylonar::Ssh {
namespace {

TEST(ServerMonitor, ReadsTheServerOverTheSession) {
  Tests::SshServer server;
  std::string why;
  // Without a usable server the test is skipped with the reason, not failed.
  if (!server.Start(&why)) GTEST_SKIP() << why;
  auto client = Tests::Login(server);
  std::vector<std::string> asked;
  // The runner gets seconds while the client takes milliseconds. A timeout becomes no output,
  // which Sample reports as no reading.
  ServerMonitor monitor([&](const std::string& command, int seconds) -> std::optional<std::string> {
    asked.push_back(command);
    auto r = client->Run(command, seconds * 1000LL);
    if (r.TimedOut) return std::nullopt;
    return r.Output;
  });
  auto first = monitor.Sample();
  ASSERT_TRUE(first);
  EXPECT_GT(first->MemTotalKb, 0);
  EXPECT_GT(first->MemAvailableKb, 0);
  EXPECT_LE(first->MemAvailableKb, first->MemTotalKb);
  EXPECT_GE(first->Cores, 1);
  EXPECT_GT(first->DiskTotalKb, 0);
  EXPECT_GT(first->UptimeSec, 0);
  EXPECT_GE(first->Load1, 0);
  EXPECT_FALSE(first->CpuPercent);  // one reading has no share yet
  // This machine's own figures, read here directly, agree with what came over the session.
  EXPECT_EQ(first->MemTotalKb, ServerMonitor::Parse(client->Run("echo @load; echo 0 0 0; echo @mem; cat /proc/meminfo", 10000).Output)->MemTotalKb);
  // Keeps the processor busy between the readings so that the counters move on; with unchanged
  // totals CpuBetween would give no share.
  client->Run("i=0; while [ $i -lt 20000 ]; do i=$((i+1)); done", 15000);
  auto second = monitor.Sample();
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->CpuPercent);
  EXPECT_GE(*second->CpuPercent, 0);
  EXPECT_LE(*second->CpuPercent, 100);
  // Each Sample sends one command; the direct client calls above bypass the runner and are not
  // counted.
  EXPECT_EQ(asked.size(), 2u);
}

TEST(ServerMonitor, ParsesAndRefusesOutputs) {
  // The cpu columns add up to 1000, of which 800 idle and 50 iowait are not busy, leaving 150. The
  // missing SwapFree line must not make the parse fail.
  std::string out =
      "@load\n0.50 0.25 0.10 1/100 42\n@cpu\ncpu  100 0 50 800 50 0 0 0 0 0\n@cores\n4\n@mem\n"
      "MemTotal:        8000000 kB\nMemAvailable:    2000000 kB\nSwapTotal: 0 kB\n@uptime\n90061.5 1.0\n"
      "@disk\n/dev/root 100000 25000 75000 25% /\n";
  auto f = ServerMonitor::Parse(out);
  ASSERT_TRUE(f);
  EXPECT_DOUBLE_EQ(f->Load5, 0.25);
  EXPECT_EQ(f->Cores, 4);
  EXPECT_EQ(f->CpuTotal, 1000u);
  EXPECT_EQ(f->CpuBusy, 150u);
  EXPECT_DOUBLE_EQ(f->MemUsedPercent(), 75);
  EXPECT_DOUBLE_EQ(f->DiskUsedPercent(), 25);
  auto later = *f;
  // The total grows by 100 and the busy part by 50, hence a share of 50.
  later.CpuTotal = 1100, later.CpuBusy = 200;
  EXPECT_DOUBLE_EQ(*ServerMonitor::CpuBetween(*f, later), 50);
  EXPECT_FALSE(ServerMonitor::CpuBetween(later, *f));  // counters going back (a reboot)
  // The third output has both sections, but its load values are not numbers, so it must be refused
  // as well.
  for (std::string bad : {"", "bash: cat: command not found\n", "@load\nx y z\n@mem\nMemTotal: 1 kB\n"})
    EXPECT_FALSE(ServerMonitor::Parse(bad)) << bad;
}

}  // namespace
}  // namespace Pylonar::Ssh
