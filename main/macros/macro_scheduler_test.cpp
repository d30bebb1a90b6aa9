#include "main/macros/macro_scheduler.h"

#include <gtest/gtest.h>

#include "main/hosts/vault.h"
#include "testsupport/test_env.h"

namespace Pylonar::Macros {
namespace {

using Json = nlohmann::ordered_json;
using Modes = MacroSchedule::Modes;

// A session that records what it was asked to play and then counts as playing.
struct Session : MacroSession {
  std::string host;
  bool ready = true, recording = false, playing = false;
  std::pair<int32_t, int32_t> size{1920, 1080};
  std::vector<std::pair<std::string, MacroLog::Vias>> played;
  std::string HostId() const override { return host; }
  bool Ready() const override { return ready; }
  bool Recording() const override { return recording; }
  bool Playing() const override { return playing; }
  std::pair<int32_t, int32_t> FrameSize() const override { return size; }
  void Play(const Macro& m, MacroLog::Vias via) override {
    played.push_back({m.Name, via});
    playing = true;
  }
};

Macro Scheduled(const std::string& id, MacroSchedule s) {
  Macro m;
  m.Id = id;
  m.Name = "macro " + id;
  m.Steps = {MacroStep(MacroStep::Kinds::TEXT, 0, 0, 0, "a", 0, false),
             MacroStep(MacroStep::Kinds::TEXT, 0, 0, 0, "b", 0, false)};
  m.Schedule = s;
  return m;
}

constexpr int64_t Min = 60000;
const int64_t T0 = 1'790'000'000'000;

MacroScheduler::Sessions Of(std::vector<Session*> list) {
  return [list] { return std::vector<MacroSession*>(list.begin(), list.end()); };
}

std::vector<MacroLog> LogFileFor(const std::string& host) {
  std::vector<MacroLog> out;
  Json all = Json::parse(Tests::ReadFile(Hosts::Vault::DataFolder() / MacroHistory::FileName));
  for (const auto& e : all) {
    MacroLog l = MacroLog::FromJson(e);
    if (l.HostId == host) out.push_back(l);
  }
  return out;
}

TEST(MacroSchedulerTest, MissedTimesAreNotCaughtUpAndOneShotsRunOnce) {
  auto& store = MacroStore::Instance();
  // Due 10 minutes before the first tick's start: never played.
  store.Add("sched-h1", Scheduled("every", MacroSchedule{Modes::EVERY, 540, 0, 60, T0 - 70 * Min}));
  // A one-shot that passed while the program was not running: removed silently.
  store.Add("sched-h1", Scheduled("passed", MacroSchedule{Modes::AFTER, 540, 0, 5, T0 - 20 * Min}));
  // A one-shot due during the tick.
  store.Add("sched-h1", Scheduled("soon", MacroSchedule{Modes::AFTER, 540, 0, 1, T0 - 50000}));
  Session s;
  s.host = "sched-h1";
  MacroScheduler::RunDue(Of({&s}), T0, T0 + 15000);
  ASSERT_EQ(s.played.size(), 1u);
  EXPECT_EQ(s.played[0], (std::pair<std::string, MacroLog::Vias>{"macro soon", MacroLog::Vias::SCHEDULE}));
  auto stored = store.ForHost("sched-h1");
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_TRUE(stored[0].Schedule.has_value());
  EXPECT_FALSE(stored[1].Schedule.has_value());
  EXPECT_FALSE(stored[2].Schedule.has_value());
  EXPECT_TRUE(MacroHistory::Instance().For("sched-h1").empty());  // nothing skipped, nothing logged here
  // The next tick: the one-shot does not run again.
  s.playing = false;
  MacroScheduler::RunDue(Of({&s}), T0 + 15000, T0 + 30000);
  EXPECT_EQ(s.played.size(), 1u);
}

TEST(MacroSchedulerTest, TheSecondOfTwoDueMacrosIsSkippedAtItsDueTime) {
  auto& store = MacroStore::Instance();
  store.Add("sched-h2", Scheduled("a", MacroSchedule{Modes::EVERY, 540, 0, 10, T0 - 10 * Min + 5000}));
  store.Add("sched-h2", Scheduled("b", MacroSchedule{Modes::EVERY, 540, 0, 10, T0 - 10 * Min + 9000}));
  Session s;
  s.host = "sched-h2";
  Session elsewhere;  // a session of another host plays nothing
  elsewhere.host = "sched-other";
  MacroScheduler::RunDue(Of({&elsewhere, &s}), T0, T0 + 15000);
  ASSERT_EQ(s.played.size(), 1u);
  EXPECT_EQ(s.played[0].first, "macro a");
  EXPECT_TRUE(elsewhere.played.empty());
  auto log = LogFileFor("sched-h2");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], MacroLog(T0 + 9000, "sched-h2", "b", "macro b", MacroLog::Vias::SCHEDULE, MacroLog::Results::SKIPPED,
                             0, 2, 0));
}

TEST(MacroSchedulerTest, BusyUnfitAndAbsentSessions) {
  auto& store = MacroStore::Instance();
  Macro copied = Scheduled("copied", MacroSchedule{Modes::EVERY, 540, 0, 10, T0 - 10 * Min + 1000});
  copied.FromHost = "Office";
  store.Add("sched-h3", copied);
  Macro shape = Scheduled("shape", MacroSchedule{Modes::EVERY, 540, 0, 10, T0 - 10 * Min + 2000});
  shape.Steps.push_back(MacroStep(MacroStep::Kinds::POINTER, 5, 5, MacroStep::PtrMove, "", 0, false));
  shape.ScreenWidth = 1920, shape.ScreenHeight = 1080;
  store.Add("sched-h3", shape);
  Session s;
  s.host = "sched-h3";
  s.size = {1920, 1200};  // 16:10 against 16:9: more than 3 % apart
  MacroScheduler::RunDue(Of({&s}), T0, T0 + 15000);
  EXPECT_TRUE(s.played.empty());
  EXPECT_EQ(LogFileFor("sched-h3").size(), 2u);

  // 1920 x 1100 is within 3 % of 16:9 and plays; a session that is not ready is never asked.
  store.Add("sched-h4", shape);
  Session near;
  near.host = "sched-h4";
  near.size = {1920, 1100};
  Session notReady;
  notReady.host = "sched-h4";
  notReady.ready = false;
  MacroScheduler::RunDue(Of({&notReady, &near}), T0, T0 + 15000);
  EXPECT_TRUE(notReady.played.empty());
  EXPECT_EQ(near.played.size(), 1u);
  // Without any session of the host: nothing runs and nothing is logged.
  store.Add("sched-h5", shape);
  MacroScheduler::RunDue(Of({}), T0, T0 + 15000);
  EXPECT_TRUE(MacroHistory::Instance().For("sched-h5").empty());
}

TEST(MacroSchedulerTest, DailyTimesAcrossTheSpringChange) {
  // Berlin, 2026-03-29: 02:00 becomes 03:00. A 02:30 schedule runs at 03:30 that night, and a
  // tick that spans the change finds it once.
  ::setenv("TZ", "Europe/Berlin", 1);
  const int64_t before = 1774744200000;  // 2026-03-29 00:30 UTC = 01:30 CET
  auto& store = MacroStore::Instance();
  store.Add("sched-dst", Scheduled("night", MacroSchedule{Modes::AT, 150, 0, 10, 0}));
  Session s;
  s.host = "sched-dst";
  const int64_t at = before + 60 * Min;  // 01:30 UTC = 03:30 CEST
  MacroScheduler::RunDue(Of({&s}), before, at - 1);
  EXPECT_TRUE(s.played.empty());
  MacroScheduler::RunDue(Of({&s}), at - 1, at + 14999);
  EXPECT_EQ(s.played.size(), 1u);
  auto next = MacroScheduler::NextDue(store.ForHost("sched-dst"), at);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->AtMs, at + 23 * 60 * Min);  // the next night's 02:30 CEST
}

TEST(MacroSchedulerTest, NextDueTakesTheFirstOfEqualTimes) {
  std::vector<Macro> none = {Scheduled("x", MacroSchedule{}), Scheduled("y", MacroSchedule{})};
  none[1].Schedule.reset();
  EXPECT_FALSE(MacroScheduler::NextDue(none, T0));
  std::vector<Macro> list = {Scheduled("late", MacroSchedule{Modes::EVERY, 0, 0, 30, T0}),
                             Scheduled("first", MacroSchedule{Modes::EVERY, 0, 0, 10, T0}),
                             Scheduled("same", MacroSchedule{Modes::AFTER, 0, 0, 10, T0})};
  auto due = MacroScheduler::NextDue(list, T0);
  ASSERT_TRUE(due);
  EXPECT_EQ(due->Which.Id, "first");
  EXPECT_EQ(due->AtMs, T0 + 10 * Min);
  // EVERY with an anchor in the future is first due one period after it.
  auto future = MacroScheduler::NextDue({Scheduled("f", MacroSchedule{Modes::EVERY, 0, 0, 10, T0 + 60 * Min})}, T0);
  EXPECT_EQ(future->AtMs, T0 + 70 * Min);
}

}  // namespace
}  // namespace Pylonar::Macros
