// The idle time, the activity rule and the watch minutes' budget and file.
#include "main/play/time/play_use.h"

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/play/time/play_time_fakes_test.h"
#include "testsupport/test_env.h"

namespace Pylonar::Play::Time {
namespace {

using Testing::World;

struct PlayUseTest : ::testing::Test {
  PlayUseTest() { std::filesystem::create_directories(Base::App::LogFolder()); }
  World w{Tests::MakeTempDir("playtime")};
};

TEST_F(PlayUseTest, IdleIsTheSmallerOfLocalAndLinkInput) {
  // No linked device ever sent input: the link side is about 2^62.
  EXPECT_GT(w.use.LinkIdleMs(), int64_t{1} << 61);
  w.InputAgo(4000);
  EXPECT_EQ(w.use.IdleMs(), 4000);
  // Input in another program's window does not count: only the link side is left.
  w.inFront = false;
  EXPECT_EQ(w.use.IdleMs(), w.use.LinkIdleMs());
  EXPECT_FALSE(w.use.UserActive());
  w.use.MarkLinkInput();
  w.Advance(1500);
  EXPECT_EQ(w.use.IdleMs(), 1500);
  // The local input cannot be read: the link decides.
  w.inFront = true;
  {
    std::lock_guard l(w.mu);
    w.lastInput.reset();
  }
  EXPECT_EQ(w.use.IdleMs(), 1500);
}

TEST_F(PlayUseTest, LocalIdleIsRightAcrossTheWrapOfThe32BitTick) {
  // The 32-bit tick wrapped between the input (0xFFFFF000) and now (0x00000800).
  w.tick = (int64_t{7} << 32) + 0x800;
  {
    std::lock_guard l(w.mu);
    w.lastInput = 0xFFFFF000u;
  }
  EXPECT_EQ(w.use.IdleMs(), 0x1000 + 0x800);
}

TEST_F(PlayUseTest, FiveMinutesIdleStillCountsOneMillisecondMoreDoesNot) {
  w.InputAgo(300'000);
  EXPECT_TRUE(w.use.UserActive());
  EXPECT_TRUE(w.watch.Counts(Design::Trip));
  EXPECT_FALSE(w.watch.Counts(Design::Bug));  // not the current design
  w.InputAgo(300'001);
  EXPECT_FALSE(w.use.UserActive());
  EXPECT_FALSE(w.watch.Counts(Design::Trip));
  // Without a session the person's input alone counts nothing.
  w.InputAgo(0);
  w.session = false;
  EXPECT_FALSE(w.watch.Counts(Design::Trip));
}

TEST_F(PlayUseTest, WatchMinutesCountOnlyWhileWatchingAPlayDesignWithBudgetLeft) {
  w.session = false;
  EXPECT_FALSE(w.watch.SessionCounts());  // the window is not on
  w.watch.SetOn(true);
  EXPECT_TRUE(w.watch.SessionCounts());
  EXPECT_TRUE(w.watch.Counts(Design::Trip));
  w.SetDesign("metro");
  EXPECT_FALSE(w.watch.SessionCounts());
  w.SetDesign(Design::Trip);
  // Someone uses the PC: session time counts, watch time does not.
  w.session = true;
  w.InputAgo(10);
  EXPECT_FALSE(w.watch.SessionCounts());
  w.session = false;
  w.watch.Put({w.day.load(), 60, 3});
  EXPECT_FALSE(w.watch.SessionCounts());
  EXPECT_TRUE(w.watch.Spent());
  EXPECT_EQ(w.watch.MinutesLeft(), 0);
  // Another play design still has its own hour; yesterday's minutes do not count today.
  w.SetDesign(Design::Bug);
  EXPECT_EQ(w.watch.MinutesLeft(), 60);
  w.SetDesign(Design::Trip);
  ++w.day;
  EXPECT_EQ(w.watch.MinutesLeft(), 60);
}

TEST(PlayWatchFile, ParseKeepsOnlyLinesOfFourSingleSpacedFields) {
  const auto entries = PlayWatch::Parse(
      "worldtrip 739617 12 5\r\n"
      "plant  739617 3 4\n"          // double space: five fields
      "bughunt 739617 3 4 9\n"       // five fields
      "fossildig +739616 \t7 19\n"   // sign and white space are allowed
      "worldtrip 739618 1 6\n");     // a later line replaces an earlier one
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.at("worldtrip"), (PlayWatch::Entry{739618, 1, 6}));
  EXPECT_EQ(entries.at("fossildig"), (PlayWatch::Entry{739616, 7, 19}));
  // A number that does not read ends the reading; what came before stays.
  const auto cut = PlayWatch::Parse("plant 1 2 3\nadventure x 2 3\nfishing 1 2 3\n");
  EXPECT_EQ(cut.size(), 1u);
  EXPECT_EQ(PlayWatch::Parse(PlayWatch::Format(entries)), entries);
}

TEST_F(PlayUseTest, WatchEntriesSurviveARestart) {
  w.watch.Put({739617, 4, 9});
  World again(w.folder);
  EXPECT_EQ(again.watch.Today(), (PlayWatch::Entry{739617, 4, 9}));
  EXPECT_EQ(Tests::ReadFile(w.folder / PlayWatch::FileName), "worldtrip 739617 4 9");
}

TEST(PlayWatchDay, DayNumbersCountDaysFromYearOne) {
  EXPECT_EQ(PlayWatch::DayNumberOf(1, 1, 1), 0);
  EXPECT_EQ(PlayWatch::DayNumberOf(1970, 1, 1), 719'162);
  EXPECT_EQ(PlayWatch::DayNumberOf(2024, 3, 1) - PlayWatch::DayNumberOf(2024, 2, 28), 2);  // a leap day
  ASSERT_EQ(setenv("TZ", "Asia/Seoul", 1), 0);
  tzset();
  // 2026-01-01 15:30 UTC is already 2 January in Seoul.
  EXPECT_EQ(PlayWatch::LocalDayNumber(1'767'281'400'000), PlayWatch::DayNumberOf(2026, 1, 2));
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace Pylonar::Play::Time
