// The process panel against real children and a real X client on a private Xvfb, and the
// CPU times of a fixture /proc where a process id is reused.
#include "main/serve/panels/pc_procs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "main/serve/panels/pc_manage.h"
#include "main/serve/panels/pc_neighbours.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Companion {
namespace {

using Json = nlohmann::json;
namespace T = Tests;
namespace fs = std::filesystem;

const PcManageRules::Proc* Find(const std::vector<PcManageRules::Proc>& list, pid_t pid) {
  for (const auto& p : list)
    if (p.pid == pid) return &p;
  return nullptr;
}

class PcProcsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    PcProcs::Reset();
    PcProcs::SetProcRoot("");
    PcProcs::SetDisplay("");
  }
};

TEST_F(PcProcsTest, ABusyChildShowsItsCpuAndAnIdleOneShowsNone) {
  T::ChildProcess busy({"/bin/sh", "-c", "while :; do :; done"});
  T::ChildProcess idle({"/bin/sleep", "60"});
  ASSERT_TRUE(busy.Started() && idle.Started());
  // The first snapshot has nothing to compare with.
  for (const auto& p : PcProcs::Snapshot()) EXPECT_EQ(p.cpu, 0.0) << p.name;
  double busyCpu = 0, idleCpu = -1;
  ASSERT_TRUE(T::WaitUntil([&] {
    auto list = PcProcs::Snapshot();
    const auto* b = Find(list, busy.Pid());
    const auto* i = Find(list, idle.Pid());
    if (!b || !i) return false;
    busyCpu = b->cpu;
    idleCpu = i->cpu;
    return busyCpu > 0.5;
  }, 10000));
  EXPECT_EQ(idleCpu, 0.0);
  auto list = PcProcs::Snapshot();
  const auto* i = Find(list, idle.Pid());
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->name, "sleep");
  EXPECT_FALSE(i->system);
  EXPECT_GT(i->memory, 0);
}

TEST_F(PcProcsTest, AReusedProcessIdStartsAgainFromZero) {
  T::ScopedFakeClock clock;
  auto root = T::MakeTempDir("proc");
  auto write = [&](int64_t utime, int64_t start) {
    T::WriteFile(root / "4242" / "stat",
                 "4242 (worker) S 1 1 1 0 -1 0 0 0 0 0 " + std::to_string(utime) + " 0 0 0 20 0 1 0 " +
                     std::to_string(start) + " 0 0\n");
    T::WriteFile(root / "4242" / "status", "Name:\tworker\nUid:\t" + std::to_string(getuid()) + "\nRssAnon:\t100 kB\n");
  };
  PcProcs::SetProcRoot(root.string());
  const int processors = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  const int64_t tick = 10'000'000 / sysconf(_SC_CLK_TCK);
  write(1000, 500);
  ASSERT_EQ(PcProcs::Snapshot().at(0).cpu, 0.0);
  clock->Advance(1000);
  write(1100, 500);  // the same process ran 100 ticks
  auto same = PcProcs::Snapshot().at(0);
  EXPECT_DOUBLE_EQ(same.cpu, PcManageRules::CpuPercent(1000 * tick, 1100 * tick, 1000, processors));
  EXPECT_GT(same.cpu, 0.0);
  EXPECT_EQ(same.memory, 100 * 1024);
  clock->Advance(1000);
  write(5000, 900);  // a new process with the same id
  EXPECT_EQ(PcProcs::Snapshot().at(0).cpu, 0.0);
  // Twenty seconds without a request forget the times.
  clock->Advance(1000);
  write(5100, 900);
  EXPECT_GT(PcProcs::Snapshot().at(0).cpu, 0.0);
  clock->Advance(25'000);
  write(5200, 900);
  EXPECT_EQ(PcProcs::Snapshot().at(0).cpu, 0.0);
}

// A process whose files fail to read (one that ends while it is read fails with ESRCH; here a
// directory in the place of its stat file) is left out of the list, and the others are listed.
TEST_F(PcProcsTest, AProcessThatCannotBeReadIsLeftOutAndTheRestListed) {
  auto root = T::MakeTempDir("proc");
  T::WriteFile(root / "4242" / "stat", "4242 (worker) S 1 1 1 0 -1 0 0 0 0 0 7 0 0 0 20 0 1 0 500 0 0\n");
  T::WriteFile(root / "4242" / "status", "Name:\tworker\nUid:\t" + std::to_string(getuid()) + "\n");
  fs::create_directories(root / "4343" / "stat");
  PcProcs::SetProcRoot(root.string());
  const auto list = PcProcs::Snapshot();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].pid, 4242);
  EXPECT_EQ(list[0].name, "worker");
}

TEST_F(PcProcsTest, AWindowlessProgramIsAnsweredAtOnceAndForceEndsIt) {
  T::ChildProcess one({"/bin/sleep", "61"}), two({"/bin/sleep", "61"});
  ASSERT_TRUE(one.Started() && two.Started());
  Json ids = Json::array({one.Pid(), two.Pid()});
  Json polite = PcProcs::End(std::make_shared<PcNeighbours>(), Json{{"name", "sleep"}, {"pids", ids}}, "Phone");
  EXPECT_EQ(polite["type"], "ok");
  EXPECT_EQ(polite["left"], 2);
  EXPECT_EQ(polite["no_window"], true);

  Json forced = PcProcs::End(std::make_shared<PcNeighbours>(), Json{{"name", "SLEEP"}, {"pids", Json::array({one.Pid()})}, {"force", true}}, "Phone");
  EXPECT_EQ(forced["type"], "ok");
  EXPECT_EQ(forced["done"], true);
  EXPECT_TRUE(T::WaitUntil([&] { return !one.Running(); }, 5000));
  EXPECT_TRUE(two.Running());

  EXPECT_EQ(PcProcs::End(std::make_shared<PcNeighbours>(), Json{{"name", "sleep"}, {"pids", Json::array({1})}}, "Phone")["message"], PcError::NotFound);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  EXPECT_EQ(PcProcs::End(std::make_shared<PcNeighbours>(), Json{{"name", self}, {"force", true}}, "Phone")["message"], PcProcs::Refused);
}

TEST_F(PcProcsTest, PoliteEndClosesTheWindowOfAnXClient) {
  PYLONAR_REQUIRE_TOOL("xlogo");
  T::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("800x600x24", &why)) GTEST_SKIP() << why;
  T::ChildProcess logo({*T::FindTool("xlogo"), "-display", xvfb.Name()});
  ASSERT_TRUE(logo.Started());
  PcProcs::SetDisplay(xvfb.Name());
  // Up once its window is mapped.
  Json answer;
  ASSERT_TRUE(T::WaitUntil([&] {
    answer = PcProcs::List(Json{{"filter", "xlogo"}});
    return answer["list"].size() == 1;
  }, 10000));
  answer = PcProcs::End(std::make_shared<PcNeighbours>(), Json{{"name", "xlogo"}, {"pids", Json::array({logo.Pid()})}}, "Phone");
  if (answer.value("no_window", false)) {
    ASSERT_TRUE(T::WaitUntil([&] {
      answer = PcProcs::End(std::make_shared<PcNeighbours>(), Json{{"name", "xlogo"}, {"pids", Json::array({logo.Pid()})}}, "Phone");
      return !answer.value("no_window", false);
    }, 10000));
  }
  EXPECT_EQ(answer["type"], "ok");
  EXPECT_EQ(answer["done"], true) << answer.dump();
  EXPECT_TRUE(T::WaitUntil([&] { return !logo.Running(); }, 5000));
}

TEST_F(PcProcsTest, TheListGroupsByNameAndLeavesOutTheFirstIds) {
  T::ChildProcess one({"/bin/sleep", "62"}), two({"/bin/sleep", "62"});
  Json answer = PcProcs::List(Json{{"filter", " SLEEP "}, {"sort", "name"}, {"limit", 500}});
  ASSERT_EQ(answer["type"], "ok");
  bool found = false;
  for (const auto& g : answer["list"]) {
    EXPECT_LE(g["pids"].size(), PcProcs::MaxIds);
    for (const auto& id : g["pids"]) EXPECT_GT(id.get<int>(), 4);
    if (g["name"] == "sleep") {
      found = true;
      EXPECT_GE(g["pids"].size(), 2u);
      EXPECT_EQ(g["protected"], false);
    }
  }
  EXPECT_TRUE(found) << answer.dump();
  EXPECT_EQ(answer["total"].get<size_t>(), answer["list"].size());
}

}  // namespace
}  // namespace Pylonar::Companion
