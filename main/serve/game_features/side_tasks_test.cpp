// The stream session's side tasks on the fake clock.
#include <gtest/gtest.h>

#include <vector>

#include "main/base/prefs.h"
#include "main/serve/game_features/side_tasks.h"
#include "main/serve/panels/pc_manage.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Companion {
namespace {

TEST(ForegroundReport, ReportsAProgramAfterTwoChecksAndOnlyWhenItChanged) {
  Tests::ScopedFakeClock clock;
  std::vector<std::string> front = {"game", "game", "chat", "game", "game", "game", "", "game", "editor", "editor"};
  size_t at = 0;
  std::vector<std::string> sent;
  bool ended = false;
  ForegroundReport report([&] { return at < front.size() ? front[at++] : std::string(); },
                          [&](const nlohmann::json& m) { sent.push_back(m["program"]); }, [&] { return ended; });
  report.Start();
  clock->Advance(ForegroundReport::PeriodMs * 2);
  EXPECT_EQ(sent, std::vector<std::string>{"game"});
  clock->Advance(ForegroundReport::PeriodMs * 6);  // chat for one check; back to game: nothing new
  EXPECT_EQ(sent, std::vector<std::string>{"game"});
  clock->Advance(ForegroundReport::PeriodMs * 2);
  EXPECT_EQ(sent, (std::vector<std::string>{"game", "editor"}));
  ended = true;
  front.push_back("late");
  front.push_back("late");
  clock->Advance(ForegroundReport::PeriodMs * 3);
  EXPECT_EQ(sent.size(), 2u);
}

// A session's request turns the report on; the holder keeps it running.
TEST(ForegroundReport, RunsForASessionWhoseRequestAsksForIt) {
  Tests::ScopedFakeClock clock;
  std::vector<std::string> sent;
  auto send = [&](const nlohmann::json& m) { sent.push_back(m["program"]); };
  auto front = [] { return std::string("game"); };
  EXPECT_EQ(StartSideTasks(nlohmann::json::object(), front, send, [] { return false; }), nullptr);
  auto tasks = StartSideTasks({{ForegroundKey, true}}, front, send, [] { return false; });
  ASSERT_NE(tasks, nullptr);
  clock->Advance(ForegroundReport::PeriodMs * 2);
  EXPECT_EQ(sent, std::vector<std::string>{"game"});
  tasks.reset();
  sent.clear();
  clock->Advance(ForegroundReport::PeriodMs * 4);
  EXPECT_TRUE(sent.empty()) << "the report ends with its session";
}

TEST(TextProbe, OneProbeAtATimeWithTheFieldAsFractions) {
  std::vector<nlohmann::json> sent;
  std::vector<std::function<void()>> queued;
  TextProbe probe(
      [](int32_t x, int32_t y, FieldRect& r) {
        r = {x - 10, y - 10, x + 10, y + 300};
        return true;
      },
      [&](const nlohmann::json& m) { sent.push_back(m); }, [&](std::function<void()> fn) { queued.push_back(fn); });
  probe.Request(100, 200, 1, 100, 400);
  probe.Request(100, 200, 2, 100, 400);  // the first still runs
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["id"], 2);
  EXPECT_EQ(sent[0]["found"], false);
  ASSERT_EQ(queued.size(), 1u);
  queued[0]();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["id"], 1);
  EXPECT_DOUBLE_EQ(sent[1]["top"].get<double>(), 0.225);
  EXPECT_DOUBLE_EQ(sent[1]["bottom"].get<double>(), 1.0);  // clamped
  probe.Request(1, 1, 3, 0, 400);  // free again
  EXPECT_EQ(queued.size(), 2u);
}

TEST(GameWatch, TwoMissesReportTheEndAndANeverStartedGameIsGivenUp) {
  Tests::ScopedFakeClock clock;
  std::vector<bool> running = {false, true, true, false, true, false, false};
  size_t at = 0;
  std::vector<nlohmann::json> sent;
  GameWatch watch("g1", "/games/one", [&](const std::string&) { return at < running.size() ? running[at++] : false; },
                  [&](const nlohmann::json& m) { sent.push_back(m); }, nullptr);
  watch.Start();
  clock->Advance(GameWatch::PeriodMs * 6);  // one miss, then running again
  EXPECT_TRUE(sent.empty());
  clock->Advance(GameWatch::PeriodMs);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["id"], "g1");
  EXPECT_TRUE(watch.Done());

  GameWatch never("g2", "/games/two", [](const std::string&) { return false; },
                  [&](const nlohmann::json& m) { sent.push_back(m); }, nullptr);
  never.Start();
  clock->Advance(GameWatch::GiveUpMs);
  EXPECT_FALSE(never.Done());
  clock->Advance(GameWatch::PeriodMs);
  EXPECT_TRUE(never.Done());
  EXPECT_EQ(sent.size(), 1u);
}

TEST(SleepAfterSession, HeldToThePowerPermission) {
  Tests::ScopedFakeClock clock;
  int slept = 0;
  int64_t start = Sys::TickMs();
  EXPECT_FALSE(SleepAfterSession([&] { ++slept; }));  // the extra permission is off by default
  EXPECT_EQ(slept, 0);
  Base::Prefs::SetBool(PcManage::ExtraKey, true);
  EXPECT_TRUE(SleepAfterSession([&] { ++slept; }));
  EXPECT_EQ(slept, 1);
  EXPECT_EQ(Sys::TickMs() - start, 1500);
}

}  // namespace
}  // namespace Pylonar::Companion
