/*
 * Drives the statistics with a fake clock and checks them both as the entries read back and as the
 * raw JSON on disk. A test sets the time, begins a session for a view address, advances the clock,
 * ends or flushes the session and reads the result. The steps share the file and the sessions
 * still open. Reading entries flushes those sessions, so it can change the file, while reading the
 * raw JSON does not.
 */
#include "main/activity/usage_stats.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"

namespace Pylonar::Activity {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using date::operator""_y;

// Milliseconds, the unit of the fake clock and of the durations in the file, so 30 * Min compares
// directly with a stored total.
constexpr int64_t Min = 60'000;

// Unix ms of a wall-clock time in Berlin.
int64_t Berlin(int y, unsigned mo, unsigned d, int h, int mi) {
  auto local = date::local_days(date::year(y) / mo / d) + std::chrono::hours(h) + std::chrono::minutes(mi);
  // In the repeated hour of the autumn change earliest picks the first pass; without it to_sys
  // throws for such a time. The count is in seconds, hence the factor 1000.
  return date::locate_zone("Europe/Berlin")->to_sys(local, date::choose::earliest).time_since_epoch().count() * 1000;
}

class StatsTest : public ::testing::Test {
 protected:
  // The zone must match Berlin(), since days and hours are split by the local clock; the Korean
  // setting is what the FormatSpan texts expect.
  void SetUp() override {
    ::setenv("TZ", "Europe/Berlin", 1);
    Base::Prefs::SetString(Base::Lang::SettingKey, "ko");
  }
  // Tests that set no time of their own start at 10:00 on 2026-06-10. Only the addresses of the
  // two ints below matter.
  Tests::ScopedFakeClock clock{1'000'000, Berlin(2026, 6, 10, 10, 0)};
  int a = 0, b = 0;  // two session views

  static Json File() { return Json::parse(Tests::ReadFile(Stats::Path())); }
  static fs::file_time_type Written() { return fs::last_write_time(Stats::Path()); }
  // Flushes open sessions through Entries. A missing host is recorded as a failure and yields
  // empty figures, so the caller goes on.
  static Stats::Usage Only(const std::string& key) {
    for (auto& u : Stats::Entries()) {
      if (u.Key == key) return u;
    }
    ADD_FAILURE() << "no entry " << key;
    return {};
  }
};

TEST_F(StatsTest, SessionsCountOnceAndSplitAtHours) {
  clock->SetUnixMs(Berlin(2026, 6, 10, 10, 15));
  Stats::Begin(&a, "host-1");
  Stats::Begin(&a, "host-1");  // the same view twice counts once
  clock->Advance(30 * Min);
  Stats::End(&a);
  Stats::End(&a);  // never begun (any more): nothing
  Stats::End(&b);

  Stats::Usage u = Only("host-1");
  date::year_month_day day = 2026_y / 6 / 10;
  EXPECT_EQ(u.Count, 1);
  EXPECT_EQ(u.Total, 30min);
  EXPECT_EQ(u.Daily.at(day), 30min);
  EXPECT_EQ(u.DayCounts.at(day), 1);
  EXPECT_EQ(u.Hours.at(day)[10], 30min);
  EXPECT_EQ(u.Hours.at(day)[11], 0min);
  EXPECT_EQ(u.Last, Base::ToLocal(Berlin(2026, 6, 10, 10, 15)));

  // 10:45 to 12:10 is split into hours 10, 11 and 12.
  clock->SetUnixMs(Berlin(2026, 6, 10, 10, 45));
  Stats::Begin(&b, "host-1");
  clock->Advance(85 * Min);
  Stats::End(&b);
  u = Only("host-1");
  EXPECT_EQ(u.Count, 2);
  EXPECT_EQ(u.Total, 115min);
  // The first session left 30 minutes in hour 10, and this one adds 15 before 11:00.
  EXPECT_EQ(u.Hours.at(day)[10], 45min);
  EXPECT_EQ(u.Hours.at(day)[11], 60min);
  EXPECT_EQ(u.Hours.at(day)[12], 10min);
  Json hours = File()["host-1"]["hours"]["2026-06-10"];
  EXPECT_EQ(hours.dump(), R"({"10":2700000,"11":3600000,"12":600000})");
}

TEST_F(StatsTest, MidnightAndDaylightSavingSplits) {
  clock->SetUnixMs(Berlin(2026, 6, 10, 23, 50));
  Stats::Begin(&a, "h");
  clock->Advance(30 * Min);
  Stats::End(&a);
  Stats::Usage u = Only("h");
  EXPECT_EQ(u.Daily.at(2026_y / 6 / 10), 10min);
  EXPECT_EQ(u.Daily.at(2026_y / 6 / 11), 20min);
  EXPECT_EQ(u.Hours.at(2026_y / 6 / 10)[23], 10min);
  EXPECT_EQ(u.Hours.at(2026_y / 6 / 11)[0], 20min);
  EXPECT_EQ(u.DayCounts.size(), 1u);  // the session counts on the day it began

  // Spring change: 01:30 to 03:30 local is one real hour, 30 minutes in hour 1 and 30 in hour 3.
  clock->SetUnixMs(Berlin(2026, 3, 29, 1, 30));
  Stats::Begin(&b, "dst");
  clock->Advance(60 * Min);
  Stats::End(&b);
  u = Only("dst");
  EXPECT_EQ(u.Total, 60min);
  EXPECT_EQ(u.Daily.at(2026_y / 3 / 29), 60min);
  EXPECT_EQ(u.Hours.at(2026_y / 3 / 29)[1], 30min);
  EXPECT_EQ(u.Hours.at(2026_y / 3 / 29)[2], 0min);
  EXPECT_EQ(u.Hours.at(2026_y / 3 / 29)[3], 30min);

  // Autumn change: from 01:30 for three real hours the clock shows hour 2 twice.
  clock->SetUnixMs(Berlin(2026, 10, 25, 1, 30));
  Stats::Begin(&a, "fall");
  clock->Advance(180 * Min);
  Stats::End(&a);
  u = Only("fall");
  EXPECT_EQ(u.Total, 180min);
  // The clock goes from 03:00 back to 02:00, so 180 real minutes end at 03:30 and fall as 30, 120
  // and 30; one hour slot may exceed 60 minutes.
  EXPECT_EQ(u.Hours.at(2026_y / 10 / 25)[1], 30min);
  EXPECT_EQ(u.Hours.at(2026_y / 10 / 25)[2], 120min);
  EXPECT_EQ(u.Hours.at(2026_y / 10 / 25)[3], 30min);
}

TEST_F(StatsTest, FlushWritesOnceAndOnlyWhatIsNew) {
  clock->SetUnixMs(Berlin(2026, 6, 10, 10, 0));
  Stats::Begin(&a, "h1");
  Stats::Begin(&b, "h2");
  clock->Advance(30 * Min);
  auto before = Written();
  Stats::FlushAll();
  EXPECT_EQ(File()["h1"]["total"], 30 * Min);
  EXPECT_EQ(File()["h2"]["total"], 30 * Min);
  // Nothing new since the flush: the file is not rewritten.
  auto flushed = Written();
  EXPECT_GE(flushed, before);
  // Backdating the file makes a rewrite visible even when two writes would get the same time
  // stamp.
  fs::last_write_time(Stats::Path(), flushed - std::chrono::hours(1));
  Stats::FlushAll();
  EXPECT_EQ(Written(), flushed - std::chrono::hours(1));

  clock->Advance(10 * Min);
  Stats::End(&a);  // only the 10 minutes since the flush
  EXPECT_EQ(File()["h1"]["total"], 40 * Min);
  EXPECT_EQ(File()["h1"]["hours"]["2026-06-10"]["10"], 40 * Min);
  // Entries flushes the open session first.
  clock->Advance(5 * Min);
  EXPECT_EQ(Only("h2").Total, 45min);

  // No open sessions: a flush writes nothing at all.
  Stats::End(&b);
  // Both sessions have ended by now; an open one would create the file again at the flush below.
  Stats::Reset();
  EXPECT_FALSE(fs::exists(Stats::Path()));
  Stats::FlushAll();
  EXPECT_FALSE(fs::exists(Stats::Path()));
}

TEST_F(StatsTest, ResetKeepsOpenSessionsAndRemoveDropsAHost) {
  Stats::Begin(&a, "h1");
  clock->Advance(20 * Min);
  Stats::Reset();
  clock->Advance(10 * Min);
  Stats::FlushAll();
  // The 20 minutes before the reset were not yet written and still count, which gives 30 in all.
  // The session's count and start were written by Begin, so they went with the file.
  EXPECT_EQ(File().dump(), R"({"h1":{"total":1800000,"daily":{"2026-06-10":1800000},"hours":{"2026-06-10":{"10":1800000}}}})");
  Stats::Begin(&b, "h2");
  Stats::Remove("h1");
  Stats::Remove("unknown");
  // The view of h1 is still open, but the clock has not moved since the last flush, so this flush
  // has no time to write for it.
  auto entries = Stats::Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Key, "h2");
}

TEST_F(StatsTest, OldDaysArePrunedWhenTheHostIsUpdated) {
  Json root = Json::parse(R"({
    "old": {"count": 3, "total": 10, "daily": {"2024-06-08": 5, "2024-06-09": 5},
            "dayCounts": {"2024-06-08": 1, "2024-06-09": 2, "0-junk": 9, "note": 9},
            "hours": {"2024-06-08": {"9": 5}, "2024-06-09": {"9": 5}}},
    "other": {"daily": {"2020-01-01": 7}}
  })");
  Tests::WriteFile(Stats::Path(), root.dump());
  // Today is 2026-06-10; 731 days back is 2024-06-09, which stays.
  Stats::Begin(&a, "old");
  // Begin alone updates the entry, so pruning shows before any time is written.
  Json f = File();
  // Names that sort below the cutoff go too, day keys or not.
  EXPECT_EQ(f["old"]["dayCounts"].dump(), R"({"2024-06-09":2,"note":9,"2026-06-10":1})");
  EXPECT_FALSE(f["old"]["daily"].contains("2024-06-08"));
  EXPECT_FALSE(f["old"]["hours"].contains("2024-06-08"));
  EXPECT_TRUE(f["old"]["daily"].contains("2024-06-09"));
  EXPECT_EQ(f["old"]["count"], 4);
  EXPECT_TRUE(f["other"]["daily"].contains("2020-01-01"));  // other hosts wait for their own update

  clock->Advance(Min);
  Stats::End(&a);

  // A year later the same host's time is written again: its days older than 731 go.
  clock->SetUnixMs(Berlin(2027, 6, 10, 10, 0));
  Stats::Begin(&b, "old");
  clock->Advance(Min);
  Stats::End(&b);
  f = File();
  // The cutoff is now 2025-06-09, so 2024-06-09 goes and 2026-06-10 stays.
  EXPECT_EQ(f["old"]["daily"].dump(), R"({"2026-06-10":60000,"2027-06-10":60000})");
  EXPECT_EQ(f["old"]["hours"].size(), 2u);
  EXPECT_EQ(f["old"]["dayCounts"].dump(), R"({"note":9,"2026-06-10":1,"2027-06-10":1})");
}

TEST_F(StatsTest, ReadingIsLenient) {
  Tests::WriteFile(Stats::Path(), "[1, 2]");
  EXPECT_TRUE(Stats::Entries().empty());
  Tests::WriteFile(Stats::Path(), "{broken");
  EXPECT_TRUE(Stats::Entries().empty());
  Tests::WriteFile(Stats::Path(), R"({
    "h": {"count": "many", "total": 1.5e3, "last": 1767225600000,
          "daily": {"2026-06-10": 60000, "june": 5, "2026-02-30": 5},
          "hours": {"2026-06-10": {"0": 1, "23": 2, "24": 3, "x": 4}, "2026-06-11": 5}},
    "bare": 7
  })");
  auto entries = Stats::Entries();
  ASSERT_EQ(entries.size(), 2u);
  const Stats::Usage& u = entries[0];
  EXPECT_EQ(u.Count, 0);
  EXPECT_EQ(u.Total, 1500ms);
  EXPECT_EQ(u.Last, Base::ToLocal(1767225600000));
  // june is no date and 2026-02-30 does not exist, so one day is left.
  EXPECT_EQ(u.Daily.size(), 1u);
  // The second day holds a number instead of an object and is skipped; hours 24 and x have no slot
  // among 0 to 23.
  ASSERT_EQ(u.Hours.size(), 1u);
  EXPECT_EQ(u.Hours.begin()->second[0], 1ms);
  EXPECT_EQ(u.Hours.begin()->second[23], 2ms);
  EXPECT_EQ(entries[1], (Stats::Usage{"bare"}));
  // A wrongly typed member is replaced when the host is next updated.
  Stats::Begin(&a, "h");
  EXPECT_EQ(File()["h"]["count"], 1);
}

TEST_F(StatsTest, FormatSpan) {
  constexpr int64_t TicksPerSecond = 10'000'000;
  EXPECT_EQ(Stats::FormatSpan(59 * TicksPerSecond), "1분 미만");
  EXPECT_EQ(Stats::FormatSpan(-5), "1분 미만");
  EXPECT_EQ(Stats::FormatSpan(61 * TicksPerSecond), "1분");
  EXPECT_EQ(Stats::FormatSpan(90 * 60 * TicksPerSecond), "1시간 30분");
  EXPECT_EQ(Stats::FormatSpan(25 * 3600 * TicksPerSecond), "25시간");
  // About 256204778.8 hours: the text has whole hours only at this size, and the conversion must
  // not overflow.
  EXPECT_EQ(Stats::FormatSpan(INT64_MAX), "256204778시간");
}

}  // namespace
}  // namespace Pylonar::Activity
